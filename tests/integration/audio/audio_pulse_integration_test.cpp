// The PulseAudio backend against a real, headless PulseAudio daemon started for this test: a null sink, a
// virtual microphone remapped from its monitor, and a low-latency reader on the monitor so that the null sink
// renders in real time. A phrase spoken by espeak-ng is played into the sink and captured from the
// microphone. Works as root with no desktop session: everything lives in a temporary XDG_RUNTIME_DIR and
// HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/capture.hpp"
#include "audio/capture_thread.hpp"
#include "audio/device_selection.hpp"
#include "logging/capture.hpp"
#include "platform/linux/pulse_audio_input.hpp"

extern char** environ;

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command) { return std::system(command.c_str()); }

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The daemon and its keeper, for the whole test program.
class PulseServer : public ::testing::Environment {
 public:
  static inline fs::path root;
  static inline bool up = false;

  void SetUp() override {
    for (const char* p : {"pulseaudio", "parec", "paplay", "pactl", "espeak-ng"})
      if (!have(p)) {
        std::fprintf(stderr, "missing %s: the PulseAudio tests are skipped\n", p);
        return;
      }
    char tmpl[] = "/tmp/zz-audio-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "xdg");
    fs::permissions(root / "xdg", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "home");
    setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("PULSE_SERVER");
    std::ofstream(root / "headless.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1\n"
           "load-module module-null-sink sink_name=dict_sink "
           "sink_properties=device.description=Dictation-Test-Sink\n"
           "load-module module-remap-source source_name=virtual_mic master=dict_sink.monitor "
           "source_properties=device.description=Virtual-Microphone\n"
           "set-default-sink dict_sink\n"
           "set-default-source virtual_mic\n";
    const int rc = run("pulseaudio -n -F " + (root / "headless.pa").string() +
                       " --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=yes"
                       " --log-target=file:" +
                       (root / "pulse.log").string());
    if (rc != 0) {
      std::fprintf(stderr, "pulseaudio did not start (%d); see %s\n", rc, (root / "pulse.log").c_str());
      return;
    }
    // Keeps the null sink rendering in real time (otherwise it renders in blocks of up to 2 s).
    const char* argv[] = {"parec", "--latency-msec=20", "-d",   "dict_sink.monitor",
                          "--raw", "/dev/null",         nullptr};
    if (posix_spawnp(&keeper_, "parec", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      keeper_ = 0;
    for (int i = 0; i < 100 && output_of("pactl list short source-outputs | grep -c protocol-native") != "1";
         ++i)
      std::this_thread::sleep_for(20ms);
    // The null sink finishes the long block it began before the keeper came (up to 2 s) before it renders in
    // small ones; a stream opened earlier would start late.
    std::this_thread::sleep_for(2500ms);
    up = true;
  }

  void TearDown() override {
    if (keeper_ > 0) {
      kill(keeper_, SIGTERM);
      waitpid(keeper_, nullptr, 0);
    }
    if (root.empty()) return;
    std::ifstream pid_file(root / "xdg" / "pulse" / "pid");
    pid_t daemon = 0;
    if (pid_file >> daemon && daemon > 0) {
      kill(daemon, SIGTERM);
      for (int i = 0; i < 100 && kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

 private:
  pid_t keeper_ = 0;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PulseServer);

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServer::up) GTEST_SKIP() << "no PulseAudio daemon";
    input = platform::linux_backend::make_pulse_audio_input();
  }
  std::shared_ptr<platform::AudioInput> input;
  InputConfigCache cache;
};

TEST_F(PulseCapture, ListsTheMicrophoneAsDefaultAndNotTheMonitor) {
  auto devices = list_audio_devices(*input);
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 1u);
  // Offered by the description the desktop's sound settings show, not by the internal source name.
  EXPECT_EQ((*devices)[0], (AudioDevice{"Virtual-Microphone", "Virtual-Microphone", true}));
  auto configs = input->supported_input_configs({"virtual_mic", "virtual_mic"});
  ASSERT_TRUE(configs) << configs.error();
  auto chosen = choose_input_config(*configs);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->sample_format, platform::SampleFormat::I16);
  EXPECT_EQ(chosen->channels, 2);
  EXPECT_EQ(chosen->sample_rate, 44100u);
}

TEST_F(PulseCapture, CapturesASpokenPhraseInChunksWithLevels) {
  const fs::path wav = PulseServer::root / "phrase.wav";
  ASSERT_EQ(run("espeak-ng -w " + wav.string() + " 'hello world this is a dictation test'"), 0);
  log::LogCapture logs;
  auto [chunk_tx, chunk_rx] = runtime::unbounded<PcmBytes>();
  auto [level_tx, level_rx] = runtime::unbounded<float>();
  auto [init_tx, init_rx] = runtime::oneshot<CaptureInit>();
  auto [stop_tx, stop_rx] = stop_channel();
  std::thread capture(
      capture_thread, input, std::ref(cache), std::optional<std::string>("Virtual-Microphone"),
      CaptureChannels{std::move(chunk_tx), std::move(level_tx), std::move(init_tx), std::move(stop_rx)});
  auto init = init_rx.recv_blocking_for(10s);
  ASSERT_TRUE(init.has_value());
  ASSERT_TRUE(init->has_value()) << init->error();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(run("paplay " + wav.string()), 0);  // returns once played out (about 2.3 s)
  std::this_thread::sleep_for(300ms);
  stop_tx.send();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  capture.join();

  std::vector<PcmBytes> chunks;
  std::vector<float> levels;
  while (auto c = chunk_rx.try_recv()) chunks.push_back(std::move(*c));
  while (auto l = level_rx.try_recv()) levels.push_back(*l);
  EXPECT_EQ(chunk_rx.try_recv().error(), runtime::RecvError::Closed);
  ASSERT_EQ(chunks.size(), levels.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].size(), kChunkBytes);
    EXPECT_EQ(levels[i], chunk_level(chunks[i])) << "level " << i << " belongs to chunk " << i;
  }
  // Real time: one chunk per 100 ms of capture, give or take the server's buffering.
  const auto expected = static_cast<double>(seconds * 10);
  EXPECT_GE(static_cast<double>(chunks.size()), expected - 5) << seconds << " s";
  EXPECT_LE(static_cast<double>(chunks.size()), expected + 2) << seconds << " s";
  ASSERT_GE(chunks.size(), 25u);
  EXPECT_LT(levels.front(), 0.01f);  // before the phrase: silence
  const float loudest = *std::max_element(levels.begin(), levels.end());
  EXPECT_GT(loudest, 0.3f);
  const auto spoken = std::count_if(levels.begin(), levels.end(), [](float l) { return l > 0.05f; });
  EXPECT_GE(spoken, 12) << "about 2.3 s of speech";
  EXPECT_TRUE(
      logs.contains(log::Level::Info,
                    "app_lib::audio::capture: audio config: 44100Hz, 2ch, I16 (target: 16000Hz mono i16)"));
  EXPECT_TRUE(
      logs.contains(log::Level::Info, "app_lib::audio::capture: using audio device: Virtual-Microphone"));
}

TEST_F(PulseCapture, ANamedDeviceTheServerDoesNotListFails) {
  CaptureOutputs none{[](float) {}, [](PcmBytes) {}};
  auto h = start_capture(*input, cache, std::string("no_such_mic"), none);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "audio device not found: no_such_mic");
  h = start_capture(*input, cache, std::string("dict_sink.monitor"), none);  // monitors are not microphones
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "audio device not found: dict_sink.monitor");
  // The backend itself refuses a source it does not list, where a server might fall back to the default.
  platform::StreamConfig config{platform::SampleFormat::I16, 1, 16000};
  auto s = input->build_input_stream({"no_such_mic", "no_such_mic"}, config, nullptr, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No such entity");
}

TEST_F(PulseCapture, PrewarmFillsTheCacheFromTheServer) {
  log::LogCapture logs;
  prewarm_audio(*input, cache, std::nullopt);
  EXPECT_EQ(cache.lookup("Virtual-Microphone"),
            (CachedInputConfig{platform::SampleFormat::I16, 2, 44100, std::nullopt}));
  bool done = false;
  for (const auto& r : logs.records())
    done |= r.text.starts_with("app_lib::audio::capture: audio prewarm done in ") &&
            r.text.ends_with(" (Virtual-Microphone)");
  EXPECT_TRUE(done);
}

TEST_F(PulseCapture, SourcesSharingADescriptionAreNumberedAndFoundAgain) {
  // Two remaps of one sink without a description of their own share the one the server makes up.
  std::vector<std::string> modules;
  for (const char* name : {"twin_a", "twin_b"}) {
    modules.push_back(output_of(std::string("pactl load-module module-remap-source source_name=") + name +
                                " master=dict_sink.monitor"));
    ASSERT_FALSE(modules.back().empty());
  }
  auto devices = list_audio_devices(*input);
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 3u);
  const std::string shared = output_of(
      "pactl list sources | grep -A3 'Name: twin_a' | sed -n "
      "'s/^[[:space:]]*Description: //p'");
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ((*devices)[1], (AudioDevice{shared, shared, false}));
  EXPECT_EQ((*devices)[2], (AudioDevice{shared + " (2)", shared + " (2)", false}));

  // The shown name finds its own source again, and so does a saved internal name.
  for (const auto& [saved, source] : {std::pair{shared + " (2)", "twin_b"}, std::pair{shared, "twin_a"},
                                      std::pair{std::string("twin_b"), "twin_b"}}) {
    auto chosen = select_input_device(*input, saved);
    ASSERT_TRUE(chosen) << saved << ": " << chosen.error();
    EXPECT_EQ(chosen->handle, source) << saved;
  }
  for (const auto& m : modules) EXPECT_EQ(run("pactl unload-module " + m), 0);
}

TEST_F(PulseCapture, AVanishedDeviceEndsTheStreamWithAnError) {
  const std::string module =
      output_of("pactl load-module module-remap-source source_name=vanishing_mic master=dict_sink.monitor");
  ASSERT_FALSE(module.empty());
  log::LogCapture logs;
  std::atomic<int> chunks{0};
  CaptureOutputs outputs{[](float) {}, [&](PcmBytes) { ++chunks; }};
  auto h = start_capture(*input, cache, std::string("vanishing_mic"), outputs);
  ASSERT_TRUE(h) << h.error();
  for (int i = 0; i < 100 && chunks < 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(chunks.load(), 3);
  ASSERT_EQ(run("pactl unload-module " + module), 0);
  bool reported = false;
  for (int i = 0; i < 100 && !reported; ++i) {
    for (const auto& r : logs.records())
      reported |= r.level == log::Level::Error &&
                  r.text.starts_with("app_lib::audio::capture: audio capture error: ");
    if (!reported) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reported) << "the stream must not move to another source";
  const int after = chunks.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(chunks.load(), after);
  stop_capture(**h);
}

TEST(PulseNoServer, ListingFailsAndThereIsNoDefault) {
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/zz-no-pulse", 1);
  auto input = platform::linux_backend::make_pulse_audio_input();
  auto devices = list_audio_devices(*input);
  ASSERT_FALSE(devices);
  EXPECT_TRUE(devices.error().starts_with("could not enumerate audio devices: ")) << devices.error();
  auto selected = select_input_device(*input, std::nullopt);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error(), "NO_MICROPHONE");
  if (saved.empty())
    unsetenv("PULSE_SERVER");
  else
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace zz::audio
