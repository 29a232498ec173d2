#include "audio/capture_thread.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "audio/capture.hpp"
#include "util/thread_name.hpp"

namespace zz::audio {

void capture_thread(const std::shared_ptr<platform::AudioInput>& input, InputConfigCache& cache,
                    const std::optional<std::string>& device_id, CaptureChannels channels) {
  CaptureOutputs outputs{
      [tx = std::move(channels.level_tx)](float level) { (void)tx.send(level); },
      [tx = std::move(channels.chunk_tx)](PcmBytes chunk) { (void)tx.send(std::move(chunk)); },
  };
  auto handle = start_capture(*input, cache, device_id, std::move(outputs));
  if (!handle) {
    // The senders are gone already; nobody listening to the init result is no reason to wait.
    (void)channels.init_tx.send(fail(handle.error()));
    return;
  }
  (void)channels.init_tx.send(CaptureInit{});  // a start that nobody awaits any more still runs until stopped
  channels.stop_rx.wait();
  stop_capture(**handle);
}

Result<void> spawn_capture_thread(std::shared_ptr<platform::AudioInput> input,
                                  std::optional<std::string> device_id, CaptureChannels channels) {
  try {
    std::thread([input = std::move(input), id = std::move(device_id), ch = std::move(channels)]() mutable {
      util::name_this_thread("audio-capture");
      capture_thread(input, input_config_cache(), id, std::move(ch));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn capture thread: ") + e.what());
  }
  return {};
}

}  // namespace zz::audio
