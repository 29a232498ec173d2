// From the X server's key event to the hotkey's request, on a real X server (run under xvfb-run):
//   press -> start request, minus the 300 ms hold (goal: under 5 ms), and release -> stop request.
// Keys go through the Xvfb keyboard device as a person's would. Prints medians and maxima over 20 runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/listener.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xtest_key_injector.hpp"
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

// Context switches of the program's threads by name ("hotkey-listener", "hotkey-timers"), from /proc.
std::map<std::string, long> switches_by_thread() {
  std::map<std::string, long> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    std::string name;
    long total = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    out[name] += total;
  }
  return out;
}

double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

void report(const char* what, std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-40s median %.3f ms  max %.3f ms  (n=%zu)\n", what, ms(v[v.size() / 2]), ms(v.back()),
              v.size());
}

}  // namespace

int main() {
  StampedRequests requests;
  zz::state::HotkeyManager manager;
  zz::tools::init_x_threads();
  zz::platform::linux_backend::XTestKeyInjector injector;
  auto keyboard = std::make_shared<zz::platform::linux_backend::X11Keyboard>(
      zz::platform::linux_backend::key_injection_for(injector));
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
  // Idle: no key held, no recording; the listener sleeps in the X connection and the timers on nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto before = switches_by_thread();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto after = switches_by_thread();
  for (const char* name : {"hotkey-listener", "hotkey-timers"})
    std::printf("%-40s %ld wake-ups in 5 s idle\n", name, after.at(name) - before.at(name));
  return 0;
}
