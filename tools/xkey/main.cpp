// zz-xkey: plays key events through the "Xvfb keyboard" device, for scripts and tests.
//   zz-xkey down Caps_Lock sleep 1000 up Caps_Lock
//   zz-xkey tap Caps_Lock          (press, 30 ms, release)
//   zz-xkey caps                   (prints "on" or "off")
//   zz-xkey up Caps_Lock stamp     (stamp prints the monotonic clock in ns, once the events before it are
//   sent) zz-xkey type e2e@example.org   (types the text, with Shift where needed) zz-xkey grab 1000 (a
//   screen-locker stand-in holds the keyboard for 1 s) zz-xkey menu-grab 1000         (a small popup holds
//   it, as an open menu does)
// Options first: --device NAME (default "Xvfb keyboard").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "xkey.hpp"

int main(int argc, char** argv) {
  std::string device = "Xvfb keyboard";
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--device") {
    device = argv[i + 1];
    i += 2;
  }
  auto keys = zz::tools::XKeys::open(device);
  if (!keys) {
    std::fprintf(stderr, "zz-xkey: no X display or no device \"%s\"\n", device.c_str());
    return 2;
  }
  for (; i < argc; ++i) {
    const std::string cmd = argv[i];
    const std::string arg = i + 1 < argc ? argv[i + 1] : "";
    bool ok = true;
    if (cmd == "caps") {
      std::printf("%s\n", keys->caps_locked() ? "on" : "off");
      continue;
    }
    if (cmd == "stamp") {
      std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count()));
      continue;
    }
    if (arg.empty()) {
      std::fprintf(stderr, "zz-xkey: %s needs an argument\n", cmd.c_str());
      return 2;
    }
    ++i;
    if (cmd == "down") {
      ok = keys->press(arg);
    } else if (cmd == "up") {
      ok = keys->release(arg);
    } else if (cmd == "tap") {
      ok = keys->tap(arg);
    } else if (cmd == "type") {
      ok = keys->type_text(arg);
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (cmd == "grab" || cmd == "menu-grab") {
      ok = keys->hold_keyboard_grab(std::chrono::milliseconds(std::atoi(arg.c_str())), cmd == "grab");
    } else {
      std::fprintf(stderr, "zz-xkey: unknown command %s\n", cmd.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "zz-xkey: %s %s failed\n", cmd.c_str(), arg.c_str());
      return 1;
    }
  }
  return 0;
}
