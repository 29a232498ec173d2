// From the X server's key event to the hotkey's request, on a real X server (run under xvfb-run):
//   press -> start request, minus the 300 ms hold (goal: under 5 ms), and release -> stop request.
// Keys go through the Xvfb keyboard device as a person's would. Prints medians and maxima over 20 runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "hotkey/listener.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "xkey.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class StampedRequests final : public zz::hotkey::HotkeyRequests {
 public:
  void start_recording_on_hold() override { started = Clock::now().time_since_epoch().count(); }
  void stop_recording_if_active() override { stopped = Clock::now().time_since_epoch().count(); }
  void cancel_recording_if_active() override {}
  void toggle_recording() override {}
  bool is_recording() const override { return false; }
  std::atomic<long long> started{0};
  std::atomic<long long> stopped{0};
};

double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

void report(const char* what, std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-40s median %.3f ms  max %.3f ms  (n=%zu)\n", what, ms(v[v.size() / 2]), ms(v.back()),
              v.size());
}

}  // namespace

int main() {
  StampedRequests requests;
  zz::hotkey::HotkeyManager manager;
  auto keyboard =
      std::make_shared<zz::platform::linux_backend::X11Keyboard>(zz::platform::linux_backend::KeyInjection{});
  zz::hotkey::HotkeyListener listener(manager.config(), requests, keyboard);
  manager.set_hotkey_config(zz::settings::HotkeyKey::Control, zz::settings::RecordingMode::Hold);
  if (auto r = listener.start(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  auto keys = zz::tools::XKeys::open();
  if (!keys) return 1;
  std::vector<long long> start_lat;
  std::vector<long long> stop_lat;
  for (int i = 0; i < 20; ++i) {
    requests.started = 0;
    requests.stopped = 0;
    const long long t0 = Clock::now().time_since_epoch().count();
    keys->press("Control_L");
    while (requests.started == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    start_lat.push_back(requests.started - t0 - 300'000'000LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long t1 = Clock::now().time_since_epoch().count();
    keys->release("Control_L");
    while (requests.stopped == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    stop_lat.push_back(requests.stopped - t1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  report("key down -> start request, beyond 300 ms", start_lat);
  report("key up -> stop request", stop_lat);
  return 0;
}
