#pragma once
// JSON forms of the session records: the stored secret, the sign-in state the front end is told, and the
// strict readers of a user record (from a service answer or from the stored text).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "state/session.hpp"
#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::auth {

// The session record lives in state/, below every module that reads it; the account module names it too.
using state::PersistedSession;
using state::UserInfo;

// {"id":…,"email":…,"name":…}, keys in field order; "name" always written.
[[nodiscard]] nlohmann::ordered_json user_info_to_ordered_json(const UserInfo& user);
// The same as a run-time JSON object value (keys in ascending order when written).
[[nodiscard]] nlohmann::json user_info_to_value(const UserInfo& user);
// The stored secret: compact {"token":…,"user":{"id":…,"email":…,"name":…}}.
[[nodiscard]] Result<std::string> serialize_persisted_session(const PersistedSession& session);
// The reply of `auth_get_session`: {"state":"signed_out"} or {"state":"signed_in","user":{…}}.
[[nodiscard]] nlohmann::ordered_json auth_state_reply(const std::optional<UserInfo>& user);
// "auth:state" payloads (run-time JSON values).
[[nodiscard]] nlohmann::json signed_in_payload(const UserInfo& user);
// A session that loaded by itself after the start (its keyring answered or got unlocked late):
// {"late":true,"state":"signed_in","user":…}, so the page can leave the sign-in page it was left on.
[[nodiscard]] nlohmann::json late_signed_in_payload(const UserInfo& user);
[[nodiscard]] nlohmann::json signed_out_payload();

// A user record: an object with "id" and "email" (strings) and an optional string "name" (null is an
// error), or an array of 2 or 3 strings. A repeated field key is an error; other keys are skipped.
[[nodiscard]] Result<UserInfo> read_user_info(const util::JsonValue& v);
// A whole stored text as a session: {"token": string, "user": UserInfo} or [token, user], nothing but
// white space after it. Its fault never quotes the text, which may hold the token: "not JSON", or the
// reader's fault naming the field, with a value reduced to its kind ("invalid type: integer, expected a
// string for field `token`", "missing field `token`").
[[nodiscard]] Result<PersistedSession> deserialize_persisted_session(std::string_view text);

}  // namespace zz::auth
