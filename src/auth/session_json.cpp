#include "auth/session_json.hpp"

#include <fmt/format.h>

namespace zz::auth {

namespace {

Result<std::string> read_string(const util::JsonValue* v, std::string_view field) {
  if (v == nullptr) return fail(fmt::format("missing field `{}`", field));
  if (!v->is_string()) return fail(fmt::format("invalid type: {}, expected a string", v->describe()));
  return v->as_string();
}

}  // namespace

nlohmann::ordered_json user_info_to_ordered_json(const UserInfo& user) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = user.id;
  j["email"] = user.email;
  j["name"] = user.name;
  return j;
}

nlohmann::json user_info_to_value(const UserInfo& user) {
  return nlohmann::json{{"id", user.id}, {"email", user.email}, {"name", user.name}};
}

Result<std::string> serialize_persisted_session(const PersistedSession& session) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["token"] = session.token;
  j["user"] = user_info_to_ordered_json(session.user);
  try {
    // Strict: a text that is not UTF-8 cannot be written as JSON and is refused rather than altered.
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

nlohmann::ordered_json auth_state_reply(const std::optional<UserInfo>& user) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!user) {
    j["state"] = "signed_out";
    return j;
  }
  j["state"] = "signed_in";
  j["user"] = user_info_to_ordered_json(*user);
  return j;
}

nlohmann::json signed_in_payload(const UserInfo& user) {
  return nlohmann::json{{"state", "signed_in"}, {"user", user_info_to_value(user)}};
}

nlohmann::json signed_out_payload() { return nlohmann::json{{"state", "signed_out"}}; }

Result<UserInfo> read_user_info(const util::JsonValue& v) {
  UserInfo user;
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() < 2 || items.size() > 3)
      return fail(fmt::format("invalid length {}, expected struct UserInfo with 3 elements", items.size()));
    auto id = read_string(&items[0], "id");
    if (!id) return std::unexpected(id.error());
    auto email = read_string(&items[1], "email");
    if (!email) return std::unexpected(email.error());
    user.id = std::move(*id);
    user.email = std::move(*email);
    if (items.size() == 3) {
      auto name = read_string(&items[2], "name");
      if (!name) return std::unexpected(name.error());
      user.name = std::move(*name);
    }
    return user;
  }
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct UserInfo", v.describe()));
  if (auto dup = v.first_repeated_key_among({"id", "email", "name"}))
    return fail(fmt::format("duplicate field `{}`", *dup));
  auto id = read_string(v.find("id"), "id");
  if (!id) return std::unexpected(id.error());
  auto email = read_string(v.find("email"), "email");
  if (!email) return std::unexpected(email.error());
  user.id = std::move(*id);
  user.email = std::move(*email);
  if (const auto* name = v.find("name")) {
    auto n = read_string(name, "name");
    if (!n) return std::unexpected(n.error());
    user.name = std::move(*n);
  }
  return user;
}

Result<PersistedSession> deserialize_persisted_session(std::string_view text) {
  auto parsed = util::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const util::JsonValue* token = nullptr;
  const util::JsonValue* user = nullptr;
  if (parsed->is_array()) {
    const auto& items = parsed->as_array();
    if (items.size() != 2)
      return fail(
          fmt::format("invalid length {}, expected struct PersistedSession with 2 elements", items.size()));
    token = &items[0];
    user = &items[1];
  } else if (parsed->is_object()) {
    if (auto dup = parsed->first_repeated_key_among({"token", "user"}))
      return fail(fmt::format("duplicate field `{}`", *dup));
    token = parsed->find("token");
    user = parsed->find("user");
  } else {
    return fail(fmt::format("invalid type: {}, expected struct PersistedSession", parsed->describe()));
  }
  auto t = read_string(token, "token");
  if (!t) return std::unexpected(t.error());
  if (user == nullptr) return fail("missing field `user`");
  auto u = read_user_info(*user);
  if (!u) return std::unexpected(u.error());
  return PersistedSession{std::move(*t), std::move(*u)};
}

}  // namespace zz::auth
