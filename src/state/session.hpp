#pragma once
// The signed-in session as the program keeps it in memory (AppState's slot) and in the credential store.
#include <string>

namespace zz::state {

struct UserInfo {
  std::string id;
  std::string email;
  std::string name;
  bool operator==(const UserInfo&) const = default;
};

struct PersistedSession {
  std::string token;
  UserInfo user;
  bool operator==(const PersistedSession&) const = default;
};

}  // namespace zz::state
