#include "auth/session_json.hpp"

#include <algorithm>
#include <string>

#include "util/json_record.hpp"

namespace zz::auth {

namespace {

// A repeated field key is refused, other keys are skipped however often they occur.
const util::RecordReader<UserInfo>& user_reader() {
  static const auto reader = util::RecordReader<UserInfo>("UserInfo")
                                 .required("id", &UserInfo::id, util::read_text)
                                 .required("email", &UserInfo::email, util::read_text)
                                 .defaulted("name", &UserInfo::name, util::read_text);
  return reader;
}

// Its faults name the field, as the log line about a stored text that does not read says where it failed.
const util::RecordReader<PersistedSession>& session_reader() {
  static const auto reader =
      util::RecordReader<PersistedSession>("PersistedSession", {.name_field_in_fault = true})
          .required("token", &PersistedSession::token, util::read_text)
          .required("user", &PersistedSession::user, read_user_info);
  return reader;
}

// The reader's fault without the value it describes ("invalid type: integer `7`, expected a string" becomes
// "invalid type: integer, expected a string"): a stored text may hold the token in any field. The value
// stands between the head and the last ", expected " (what follows it comes from the readers, never from the
// text).
std::string without_value(const std::string& fault) {
  for (const std::string_view head : {"invalid type: ", "invalid value: "}) {
    const auto start = fault.find(head);
    if (start == std::string::npos) continue;
    const auto from = start + head.size();
    const auto to = fault.rfind(", expected ");
    if (to == std::string::npos || to < from) return std::string(head) + "a value of another kind";
    // The kind comes before the value itself: "integer `7`", "string \"…\"", "null", "map".
    const std::string described = fault.substr(from, to - from);
    const std::string kind = described.substr(0, std::min(described.find(" `"), described.find(" \"")));
    return fault.substr(0, from) + kind + fault.substr(to);
  }
  return fault;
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

nlohmann::json late_signed_in_payload(const UserInfo& user) {
  nlohmann::json payload = signed_in_payload(user);
  payload["late"] = true;
  return payload;
}

nlohmann::json signed_out_payload() { return nlohmann::json{{"state", "signed_out"}}; }

Result<UserInfo> read_user_info(const util::JsonValue& v) { return user_reader()(v); }

Result<PersistedSession> deserialize_persisted_session(std::string_view text) {
  // The parser's own message quotes what it last read.
  auto parsed = util::parse_json(text);
  if (!parsed) return fail("not JSON");
  auto session = session_reader()(*parsed);
  if (!session) return fail(without_value(session.error()));
  return session;
}

}  // namespace zz::auth
