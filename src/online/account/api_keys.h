// The account's personal API keys at the service: listed, made (the new
// key's secret reaches the launcher once, in a SecretText, and leaves it
// with the answer) and revoked. The launcher keeps nothing of them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

// One key as the service lists it; the secret is never among these.
struct ApiKey {
  std::string id;
  std::string name;
  std::string prefix;
  std::string created_at;
  std::optional<std::string> last_used_at;
};

// {"id", "name", "prefix", "createdAt", "lastUsedAt"?}: one key of the list.
nlohmann::ordered_json api_key_json(const ApiKey& key);
// The key's members, then its secret under "key": the answer to making one.
nlohmann::ordered_json new_api_key_json(const ApiKey& key, const std::string& secret);

// The name as sent: trimmed of white space, then 1 to 64 characters
// (Unicode scalars) with no control character; else "varu_key_name_invalid".
core::Result<std::string> check_key_name(std::string_view name);
// 1 to 64 bytes of A-Z a-z 0-9 "_" "-", as given (no trimming).
bool valid_key_id(std::string_view id);

// GET "/accounts/v1/api-keys": the keys as a JSON array, in the service's
// order.
core::Result<std::string> varu_api_keys_list(VaruAccount& account);
// POST "/accounts/v1/api-keys" {"name"}: the new key as JSON, its secret
// under "key" last.
core::Result<auth::SecretText> varu_api_key_create(VaruAccount& account, std::string_view name);
// DELETE "/accounts/v1/api-keys/<id>"; 404 counts as revoked.
core::Status varu_api_key_revoke(VaruAccount& account, std::string_view key_id);

}  // namespace varu::online
