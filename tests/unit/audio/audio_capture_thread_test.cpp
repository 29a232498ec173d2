// The capture thread with the runtime's channels, as the recording start uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/capture_thread.hpp"
#include "platform/fake/fake_audio_input.hpp"

namespace zz::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::fake::FakeAudioInput;
using platform::fake::ScriptedStep;

struct Recording {
  runtime::UnboundedReceiver<PcmBytes> chunk_rx;
  runtime::UnboundedReceiver<float> level_rx;
  runtime::OneshotReceiver<CaptureInit> init_rx;
  StopSender stop_tx;
  std::thread thread;
};

Recording start(std::shared_ptr<FakeAudioInput> input, InputConfigCache& cache,
                std::optional<std::string> id) {
  auto [chunk_tx, chunk_rx] = runtime::unbounded<PcmBytes>();
  auto [level_tx, level_rx] = runtime::unbounded<float>();
  auto [init_tx, init_rx] = runtime::oneshot<CaptureInit>();
  auto [stop_tx, stop_rx] = stop_channel();
  std::thread t(
      capture_thread, std::move(input), std::ref(cache), std::move(id),
      CaptureChannels{std::move(chunk_tx), std::move(level_tx), std::move(init_tx), std::move(stop_rx)});
  return {std::move(chunk_rx), std::move(level_rx), std::move(init_rx), std::move(stop_tx), std::move(t)};
}

std::shared_ptr<FakeAudioInput> mic(int buffers) {
  auto input = std::make_shared<FakeAudioInput>();
  input->set_devices({{.handle = "m",
                       .name = "Mic",
                       .configs = {{.sample_format = SampleFormat::F32,
                                    .channels = 1,
                                    .min_sample_rate = 16000,
                                    .max_sample_rate = 16000}}}});
  input->set_default_device("m");
  std::vector<ScriptedStep> steps;
  for (int i = 0; i < buffers; ++i) steps.emplace_back(std::vector<float>(320, 0.125f));  // 20 ms each
  input->set_script(steps);
  return input;
}

TEST(CaptureThread, ReportsReadyDeliversLevelThenChunkAndClosesOnStop) {
  InputConfigCache cache;
  auto input = mic(12);  // 240 ms: two chunks, 40 ms left over and dropped
  auto rec = start(input, cache, std::nullopt);
  auto init = rec.init_rx.recv_blocking_for(5s);
  ASSERT_TRUE(init.has_value());
  EXPECT_TRUE(init->has_value());
  ASSERT_TRUE(input->wait_script_delivered());
  rec.stop_tx.send();
  rec.thread.join();
  for (int i = 0; i < 2; ++i) {
    auto level = rec.level_rx.recv_blocking_for(1s);
    ASSERT_TRUE(level);
    EXPECT_FLOAT_EQ(*level, static_cast<float>(4095.0 / 32768.0) * 6.0f);
    auto chunk = rec.chunk_rx.recv_blocking_for(1s);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), kChunkBytes);
  }
  EXPECT_EQ(rec.chunk_rx.recv_blocking_for(1s).error(), runtime::RecvError::Closed);
  EXPECT_EQ(rec.level_rx.recv_blocking_for(1s).error(), runtime::RecvError::Closed);
  EXPECT_EQ(input->live_streams(), 0);
}

TEST(CaptureThread, AStopBeforeTheFirstChunkClosesTheChunkChannelEmpty) {
  InputConfigCache cache;
  auto input = mic(2);
  auto rec = start(input, cache, std::nullopt);
  ASSERT_TRUE(rec.init_rx.recv_blocking_for(5s).value().has_value());
  {
    StopSender dropped = std::move(rec.stop_tx);  // dropping the sender ends the capture like a stop
  }
  rec.thread.join();
  EXPECT_EQ(rec.chunk_rx.recv_blocking_for(1s).error(), runtime::RecvError::Closed);
}

TEST(CaptureThread, AFailedStartSendsOneFailureAndEndsWithoutWaitingForStop) {
  InputConfigCache cache;
  auto input = mic(0);
  auto rec = start(input, cache, std::string("Elsewhere"));
  rec.thread.join();  // ends by itself: the stop sender is still held
  auto init = rec.init_rx.recv_blocking_for(1s);
  ASSERT_TRUE(init);
  ASSERT_FALSE(init->has_value());
  EXPECT_EQ(init->error(), "audio device not found: Elsewhere");
  EXPECT_EQ(rec.chunk_rx.recv_blocking_for(1s).error(), runtime::RecvError::Closed);
  EXPECT_EQ(rec.level_rx.recv_blocking_for(1s).error(), runtime::RecvError::Closed);
}

TEST(CaptureThread, GoesOnWhenNobodyAwaitsTheInitResult) {
  InputConfigCache cache;
  auto input = mic(10);
  auto rec = start(input, cache, std::nullopt);
  { auto gone = std::move(rec.init_rx); }
  ASSERT_TRUE(input->wait_script_delivered());
  EXPECT_TRUE(rec.chunk_rx.recv_blocking_for(1s).has_value());
  rec.stop_tx.send();
  rec.thread.join();
}

TEST(CaptureThread, SpawnedThreadUsesTheProcessWideCache) {
  auto input = mic(0);
  input->set_devices({{.handle = "s",
                       .name = "Spawned Test Mic",
                       .configs = {{.sample_format = SampleFormat::I16,
                                    .channels = 2,
                                    .min_sample_rate = 48000,
                                    .max_sample_rate = 48000}}}});
  auto [chunk_tx, chunk_rx] = runtime::unbounded<PcmBytes>();
  auto [level_tx, level_rx] = runtime::unbounded<float>();
  auto [init_tx, init_rx] = runtime::oneshot<CaptureInit>();
  auto [stop_tx, stop_rx] = stop_channel();
  ASSERT_TRUE(spawn_capture_thread(
      input, std::string("Spawned Test Mic"),
      {std::move(chunk_tx), std::move(level_tx), std::move(init_tx), std::move(stop_rx)}));
  ASSERT_TRUE(init_rx.recv_blocking_for(5s).value().has_value());
  EXPECT_TRUE(lookup_cached_config("Spawned Test Mic").has_value());
  stop_tx.send();
  EXPECT_EQ(chunk_rx.recv_blocking_for(5s).error(), runtime::RecvError::Closed);
}

}  // namespace
}  // namespace zz::audio
