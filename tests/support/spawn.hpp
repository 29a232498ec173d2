#pragma once
// Starts a helper program (a window manager, a tray, the program under test) found on PATH, with this
// process's environment plus `extra_env` ("NAME=value" entries, later ones winning); its pid, or -1.
// An entry replaces the inherited one of the same name: with both in the block, getenv finds the first.
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace zz::testing {

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& have) { return have.starts_with(name); });
    env_store.push_back(e);
  }
  std::vector<char*> env, args;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

}  // namespace zz::testing
