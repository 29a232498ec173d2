// Opening the microphone through the fake backend: the cache, every failure text, stop, and the prewarm.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "audio/normalize.hpp"
#include "config_cache_peer.hpp"
#include "logging/capture.hpp"
#include "platform/fake/fake_audio_input.hpp"

namespace zz::audio {
namespace {

using platform::InputConfigRange;
using platform::SampleFormat;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioInput;
using platform::fake::ScriptedStep;
using platform::fake::ScriptedStreamError;

constexpr auto range = platform::fake::config_range;

// Collects what the capture sends; `alive` tells whether the senders still exist (the channels are open).
struct Receiver {
  std::mutex mutex;
  std::vector<float> levels;
  std::vector<PcmBytes> chunks;
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;

  CaptureOutputs outputs() {
    auto t = std::exchange(token, nullptr);
    return {[this, t](float l) {
              std::lock_guard lock(mutex);
              levels.push_back(l);
            },
            [this, t](PcmBytes b) {
              std::lock_guard lock(mutex);
              chunks.push_back(std::move(b));
            }};
  }
  bool senders_alive() const { return !watch.expired(); }
  std::size_t chunk_count() {
    std::lock_guard lock(mutex);
    return chunks.size();
  }
};

struct CaptureTest : ::testing::Test {
  FakeAudioInput input;
  InputConfigCache cache;
  CaptureTest() {
    input.set_devices(
        {{.handle = "usb",
          .name = "USB Mic",
          .configs = {range(SampleFormat::F32, 2, 48000, 48000), range(SampleFormat::I16, 2, 48000, 48000)}},
         {.handle = "odd", .name = "Odd Mic", .configs = {range(SampleFormat::U8, 1, 8000, 8000)}}});
    input.set_default_device("usb");
  }
  // One second of 48 kHz stereo I16 in 10 ms buffers, a stream error in the middle.
  static std::vector<ScriptedStep> one_second() {
    std::vector<ScriptedStep> steps;
    for (int i = 0; i < 100; ++i) {
      steps.emplace_back(std::vector<std::int16_t>(960, static_cast<std::int16_t>(i < 50 ? 0 : 2731)));
      if (i == 50) steps.emplace_back(ScriptedStreamError{"device unplugged"});
    }
    return steps;
  }
};

TEST_F(CaptureTest, CapturesChunksAndLevelsThenStopsAndClosesTheChannels) {
  input.set_script(one_second());
  Receiver rx;
  auto handle = start_capture(input, cache, std::string("USB Mic"), rx.outputs());
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(input.last_config(), (platform::StreamConfig{SampleFormat::I16, 2, 48000}));
  ASSERT_TRUE(input.wait_script_delivered());
  EXPECT_TRUE(rx.senders_alive());
  stop_capture(**handle);
  EXPECT_FALSE((*handle)->is_capturing());
  EXPECT_EQ(input.pauses(), 1);
  EXPECT_EQ(input.live_streams(), 0);
  EXPECT_FALSE(rx.senders_alive());
  stop_capture(**handle);  // a second stop only clears the flag again
  EXPECT_EQ(input.pauses(), 1);
  ASSERT_EQ(rx.chunks.size(), 10u);
  ASSERT_EQ(rx.levels.size(), 10u);
  for (const auto& c : rx.chunks) EXPECT_EQ(c.size(), kChunkBytes);
  EXPECT_EQ(rx.levels[0], 0.0f);
  EXPECT_NEAR(rx.levels[9], 0.5f, 1e-3);
}

TEST_F(CaptureTest, DefaultDeviceAndTheCacheSpareTheSecondQuery) {
  Receiver a, b;
  {
    auto h = start_capture(input, cache, std::nullopt, a.outputs());
    ASSERT_TRUE(h) << h.error();
  }  // dropping the handle stops the capture
  EXPECT_FALSE(a.senders_alive());
  EXPECT_EQ(input.live_streams(), 0);
  EXPECT_EQ(cache.lookup("USB Mic"), (CachedInputConfig{SampleFormat::I16, 2, 48000, std::nullopt}));
  auto h = start_capture(input, cache, std::string("USB Mic"), b.outputs());
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(input.config_queries("usb"), 1);
}

TEST_F(CaptureTest, EveryFailureGivesItsTextAndClosesTheChannels) {
  struct Case {
    const char* what;
    std::function<void(FakeAudioInput&)> setup;
    std::optional<std::string> id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no default", [](FakeAudioInput& i) { i.set_default_device(std::nullopt); }, std::nullopt,
       "NO_MICROPHONE"},
      {"absent name", [](FakeAudioInput&) {}, "Gone Mic", "audio device not found: Gone Mic"},
      {"listing fails", [](FakeAudioInput& i) { i.set_enumerate_error("Connection refused"); }, "USB Mic",
       "could not enumerate audio devices: Connection refused"},
      {"configs fail",
       [](FakeAudioInput& i) {
         i.set_devices({{.handle = "u", .name = "USB Mic", .configs_error = "busy"}});
       },
       "USB Mic", "could not query device configs: busy"},
      {"no configs", [](FakeAudioInput& i) { i.set_devices({{.handle = "u", .name = "USB Mic"}}); },
       "USB Mic", "device has no usable input configurations"},
      {"unsupported format", [](FakeAudioInput&) {}, "Odd Mic", "unsupported audio format: U8"},
      {"build fails",
       [](FakeAudioInput& i) {
         i.set_devices({{.handle = "u",
                         .name = "USB Mic",
                         .configs = {range(SampleFormat::I16, 1, 16000, 16000)},
                         .build_error = "No such entity"}});
       },
       "USB Mic", "could not build audio stream: No such entity"},
      {"play fails",
       [](FakeAudioInput& i) {
         i.set_devices({{.handle = "u",
                         .name = "USB Mic",
                         .configs = {range(SampleFormat::I16, 1, 16000, 16000)},
                         .play_error = "Access denied"}});
       },
       "USB Mic", "could not start audio stream: Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudioInput fresh;
    fresh.set_devices(
        {{.handle = "usb", .name = "USB Mic", .configs = {range(SampleFormat::I16, 1, 16000, 16000)}},
         {.handle = "odd", .name = "Odd Mic", .configs = {range(SampleFormat::U8, 1, 8000, 8000)}}});
    fresh.set_default_device("usb");
    c.setup(fresh);
    InputConfigCache own;
    Receiver rx;
    auto h = start_capture(fresh, own, c.id, rx.outputs());
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.error);
    EXPECT_FALSE(rx.senders_alive());
    EXPECT_EQ(fresh.live_streams(), 0);
  }
}

TEST_F(CaptureTest, AConfigurationThatFailsToOpenIsQueriedAgainNextTime) {
  input.set_build_error("usb", "device busy");
  Receiver a, b, c;
  auto h = start_capture(input, cache, std::nullopt, a.outputs());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "could not build audio stream: device busy");
  EXPECT_EQ(cache.lookup("USB Mic"), std::nullopt);
  input.set_build_error("usb", std::nullopt);
  h = start_capture(input, cache, std::nullopt, b.outputs());
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(input.config_queries("usb"), 2);
  h->reset();
  h = start_capture(input, cache, std::nullopt, c.outputs());  // now from the cache
  ASSERT_TRUE(h);
  EXPECT_EQ(input.config_queries("usb"), 2);
}

TEST_F(CaptureTest, ACachedConfigurationThatFailsToBuildOrPlayIsDropped) {
  for (const bool at_play : {false, true}) {
    SCOPED_TRACE(at_play ? "play fails" : "build fails");
    FakeAudioInput mic;
    mic.set_devices(
        {{.handle = "usb", .name = "USB Mic", .configs = {range(SampleFormat::I16, 1, 16000, 16000)}}});
    mic.set_default_device("usb");
    const auto fail_with = [&](std::optional<std::string> text) {
      if (at_play)
        mic.set_play_error("usb", std::move(text));
      else
        mic.set_build_error("usb", std::move(text));
    };
    InputConfigCache own;
    Receiver a, b, c, d;
    ASSERT_TRUE(start_capture(mic, own, std::nullopt, a.outputs()));  // fills the cache
    fail_with("device busy");
    auto h = start_capture(mic, own, std::nullopt, b.outputs());
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), at_play ? "could not start audio stream: device busy"
                                 : "could not build audio stream: device busy");
    EXPECT_EQ(mic.config_queries("usb"), 1);  // the failing configuration came from the cache
    EXPECT_EQ(own.lookup("USB Mic"), std::nullopt);
    fail_with(std::nullopt);
    ASSERT_TRUE(start_capture(mic, own, std::nullopt, c.outputs()));
    EXPECT_EQ(mic.config_queries("usb"), 2);
    ASSERT_TRUE(start_capture(mic, own, std::nullopt, d.outputs()));
    EXPECT_EQ(mic.config_queries("usb"), 2);
    EXPECT_EQ(mic.live_streams(), 0);
  }
}

TEST_F(CaptureTest, APoisonedCacheStillOpensTheDeviceByQueryingIt) {
  InputConfigCacheTestPeer::poison(cache);
  for (int i = 0; i < 2; ++i) {
    Receiver rx;
    auto h = start_capture(input, cache, std::nullopt, rx.outputs());
    ASSERT_TRUE(h) << h.error();
  }
  EXPECT_EQ(input.config_queries("usb"), 2);
}

TEST_F(CaptureTest, PrewarmFillsTheCacheAndReleasesAnUnplayedStream) {
  prewarm_audio(input, cache, std::nullopt);
  EXPECT_EQ(cache.lookup("USB Mic"), (CachedInputConfig{SampleFormat::I16, 2, 48000, std::nullopt}));
  EXPECT_EQ(input.builds(), 1);
  EXPECT_EQ(input.plays(), 0);
  EXPECT_EQ(input.live_streams(), 0);
  prewarm_audio(input, cache, std::string("USB Mic"));  // a hit: no second query
  EXPECT_EQ(input.config_queries("usb"), 1);
  EXPECT_EQ(input.builds(), 2);

  prewarm_audio(input, cache, std::string("Odd Mic"));  // stored, but a U8 device is never built
  EXPECT_EQ(cache.lookup("Odd Mic")->sample_format, SampleFormat::U8);
  EXPECT_EQ(input.builds(), 2);

  prewarm_audio(input, cache, std::string("Gone Mic"));  // only logged
  input.set_build_error("usb", "busy");
  prewarm_audio(input, cache, std::nullopt);
  EXPECT_EQ(cache.lookup("USB Mic"), std::nullopt);  // a configuration that failed to build is dropped
}

TEST_F(CaptureTest, PrewarmThreadUsesTheProcessWideCache) {
  auto shared = std::make_shared<FakeAudioInput>();
  shared->set_devices(
      {{.handle = "p", .name = "Prewarm Test Mic", .configs = {range(SampleFormat::F32, 1, 16000, 16000)}}});
  ASSERT_TRUE(spawn_prewarm_thread(shared, std::string("Prewarm Test Mic")));
  for (int i = 0; i < 500 && !lookup_cached_config("Prewarm Test Mic"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(lookup_cached_config("Prewarm Test Mic"),
            (CachedInputConfig{SampleFormat::F32, 1, 16000, std::nullopt}));
}

// One elapsed time in its log form: whole digits, optionally a point and digits that do not end in 0, then
// s, ms, µs or ns.
bool is_elapsed(std::string_view text) {
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (const std::string_view unit : {"s", "ms", "\u00b5s", "ns"}) {
    if (!text.ends_with(unit)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.size());
    const auto point = number.find('.');
    if (point == std::string_view::npos) {
      if (digits(number)) return true;
    } else if (const auto frac = number.substr(point + 1);
               digits(number.substr(0, point)) && digits(frac) && frac.back() != '0') {
      return true;
    }
  }
  return false;
}

TEST(ElapsedForm, RecognisesOnlyTheLogForm) {
  for (const char* good : {"2s", "1.5s", "12.345ms", "830\u00b5s", "950ns", "0ns"})
    EXPECT_TRUE(is_elapsed(good));
  for (const char* bad : {"1.50s", "1.s", ".5s", "12", "3 ms", "1.5", "ms", "1,5ms"})
    EXPECT_FALSE(is_elapsed(bad));
}

// Every line the capture writes, at INFO under its target; elapsed times in their one form.
TEST_F(CaptureTest, LogsDeviceConfigTimingsAndStreamErrors) {
  log::LogCapture logs;
  const auto info = [&](const std::string& text) {
    return logs.contains(log::Level::Info, "app_lib::audio::capture: " + text);
  };
  // Info lines made of `before`, one elapsed time in its form and `after`.
  const auto timed = [&](std::string_view before, std::string_view after) {
    const std::string prefix = "app_lib::audio::capture: " + std::string(before);
    int n = 0;
    for (const auto& r : logs.records()) {
      const std::string_view text = r.text;
      if (r.level == log::Level::Info && text.size() >= prefix.size() + after.size() &&
          text.starts_with(prefix) && text.ends_with(after) &&
          is_elapsed(text.substr(prefix.size(), text.size() - prefix.size() - after.size())))
        ++n;
    }
    return n;
  };

  input.set_script(one_second());
  Receiver a, b;
  {
    auto h = start_capture(input, cache, std::nullopt, a.outputs());
    ASSERT_TRUE(h);
    ASSERT_TRUE(input.wait_script_delivered());
  }
  EXPECT_TRUE(info("using audio device: USB Mic"));
  EXPECT_EQ(timed("input config selection took ", ""), 1);
  EXPECT_TRUE(info("audio config: 48000Hz, 2ch, I16 (target: 16000Hz mono i16)"));
  EXPECT_EQ(timed("audio capture started (stream build+play took ", ")"), 1);
  EXPECT_TRUE(
      logs.contains(log::Level::Error, "app_lib::audio::capture: audio capture error: device unplugged"));
  {
    auto h = start_capture(input, cache, std::nullopt, b.outputs());
    ASSERT_TRUE(h);
  }
  EXPECT_EQ(timed("input config from cache (", ")"), 1);

  prewarm_audio(input, cache, std::nullopt);
  EXPECT_EQ(timed("audio prewarm done in ", " (USB Mic)"), 1);
  prewarm_audio(input, cache, std::string("Gone Mic"));
  EXPECT_TRUE(info("audio prewarm skipped: audio device not found: Gone Mic"));
  input.set_devices(
      {{.handle = "c", .name = "Busy Mic", .configs_error = "busy"},
       {.handle = "e", .name = "Empty Mic"},
       {.handle = "b",
        .name = "Broken Mic",
        .configs = {range(SampleFormat::I16, 1, 16000, 16000)},
        .build_error = "No such entity"},
       {.handle = "u", .name = "Odd Mic", .configs = {range(SampleFormat::U8, 1, 8000, 8000)}}});
  for (const char* name : {"Busy Mic", "Empty Mic", "Broken Mic", "Odd Mic"})
    prewarm_audio(input, cache, name);
  EXPECT_TRUE(info("audio prewarm skipped (configs): busy"));
  EXPECT_TRUE(info("audio prewarm skipped (select): device has no usable input configurations"));
  EXPECT_TRUE(info("audio prewarm build failed: No such entity"));
  for (const auto& r : logs.records())  // an unopenable format ends without a line
    EXPECT_FALSE(r.text.starts_with("app_lib::audio::capture: audio prewarm") &&
                 r.text.find("Odd Mic") != std::string::npos)
        << r.text;
}

TEST(NormalizeLog, OneInfoLineOnlyWhenItChangesSomething) {
  log::LogCapture logs;
  PcmBytes loud(3 * kChunkBytes, 0x40);  // 0x4040 = 16448: already loud
  PcmBytes short_quiet(2 * kChunkBytes, 0x01);
  PcmBytes silent(5 * kChunkBytes, 0);
  for (const PcmBytes* unchanged : {&loud, &short_quiet, &silent}) (void)normalize_utterance(*unchanged);
  EXPECT_TRUE(logs.records().empty());
  PcmBytes quiet(3 * kChunkBytes, 0);
  for (std::size_t i = 0; i < quiet.size(); i += 2) quiet[i] = 100;
  (void)normalize_utterance(quiet);
  EXPECT_TRUE(logs.contains(
      log::Level::Info,
      "app_lib::commands: utterance normalized: speech RMS 100 \u2192 gain \u00d731.6 (+30.0 dB)"));
  EXPECT_EQ(logs.records().size(), 1u);
}

}  // namespace
}  // namespace zz::audio
