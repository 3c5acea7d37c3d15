// The account's personal API keys at the service: listed, made (the new
// key's secret reaches the launcher once, in a SecretText, and leaves it
// with the answer) and revoked. The launcher keeps nothing of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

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
