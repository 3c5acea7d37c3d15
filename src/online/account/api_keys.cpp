#include "online/account/api_keys.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/util/utf8.h"
#include "online/account/records.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

namespace json = core::json;

namespace {

constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxKeyIdBytes = 64;

json::ReadStatus read_key(const json::Value& v, ApiKey& k) {
  return read_spelled(v, "ApiKey",
                      {
                          {json::required("id", k.id)},
                          {json::required("name", k.name)},
                          {json::required("prefix", k.prefix)},
                          {json::field("createdAt", k.created_at), "created_at"},
                          {json::field("lastUsedAt", k.last_used_at), "last_used_at"},
                      });
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The new key's secret as read; wiped when reading ends, however it ends.
struct NewKeyFields {
  ApiKey key;
  std::string secret;
  ~NewKeyFields() { auth::wipe(secret); }
};

}  // namespace

nlohmann::ordered_json api_key_json(const ApiKey& key) {
  nlohmann::ordered_json o{{"id", key.id}, {"name", key.name}, {"prefix", key.prefix}, {"createdAt", key.created_at}};
  if (key.last_used_at) o["lastUsedAt"] = *key.last_used_at;
  return o;
}

nlohmann::ordered_json new_api_key_json(const ApiKey& key, const std::string& secret) {
  nlohmann::ordered_json out = api_key_json(key);
  out["key"] = secret;
  return out;
}

core::Result<std::string> check_key_name(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode(name);
  std::size_t chars = 0;
  bool control = false;
  for (std::size_t pos = 0; pos < trimmed.size(); ++chars) {
    const auto step = core::utf8_decode_at(trimmed, pos);
    if (step.ok && core::unicode_control(step.code_point)) control = true;
    pos += step.length;
  }
  if (chars == 0 || chars > kMaxNameChars || control)
    return core::fail(core::CoreError::area("varu_key_name_invalid", "Name the key, in 64 characters at most."));
  return std::string(trimmed);
}

bool valid_key_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxKeyIdBytes) return false;
  for (const char c : id)
    if (!base::is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

core::Result<std::string> varu_api_keys_list(VaruAccount& account) {
  auto reply = VARU_TRY(varu_api_send_authorized(account, "GET", "/accounts/v1/api-keys", std::nullopt));
  if (!core::is_success_status(reply.status)) return core::fail(varu_api_error(reply));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  VARU_TRY_VOID(json::read_document(reply.body, reply.url, [&out](const json::Value& v) -> json::ReadStatus {
    auto items = VARU_TRY(v.array());
    for (const json::Value& item : items) {
      ApiKey key;
      VARU_TRY_VOID(read_key(item, key));
      out.push_back(api_key_json(key));
    }
    return {};
  }));
  return dump(out);
}

core::Result<auth::SecretText> varu_api_key_create(VaruAccount& account, std::string_view name) {
  const std::string trimmed = VARU_TRY(check_key_name(name));
  auto reply = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/api-keys",
                                                 dump(nlohmann::ordered_json{{"name", trimmed}})));
  if (!core::is_success_status(reply.status)) return core::fail(varu_api_error(reply));
  NewKeyFields f;
  auto read = json::read_secret_document(reply.body, reply.url, [&f](const json::Value& v) -> json::ReadStatus {
    // An object only: the key's members, and its secret among them.
    if (!v.is_object()) return json::fail(v.error("invalid type: expected struct NewApiKey"));
    VARU_TRY_VOID(read_key(v, f.key));
    return json::read_record(v, {.name = "NewApiKey", .positional = false}, {json::required("key", f.secret)});
  });
  auth::wipe(reply.body);
  if (!read) return core::fail(std::move(read).error());
  nlohmann::ordered_json out = new_api_key_json(f.key, f.secret);
  std::string text = dump(out);
  auth::wipe(out["key"].get_ref<std::string&>());
  return auth::SecretText::take(text);
}

core::Status varu_api_key_revoke(VaruAccount& account, std::string_view key_id) {
  if (!valid_key_id(key_id))
    return core::fail(core::CoreError::invalid_input("\"" + std::string(key_id) + "\" isn't an API key id."));
  auto reply = VARU_TRY(
      varu_api_send_authorized(account, "DELETE", "/accounts/v1/api-keys/" + std::string(key_id), std::nullopt));
  if (!core::is_success_status(reply.status) && reply.status != 404) return core::fail(varu_api_error(reply));
  return {};
}

}  // namespace varu::online
