/*
 * Hands out access tokens and keeps the sign-in in step in three places: in memory behind
 * `account.sign_in`, in the secret store and in the account state. varu_account_access_token loads
 * the stored refresh token on first need, trades it for a new pair and gives that to
 * keep_varu_sign_in to save and install. Authorized requests and sign-out both get their token
 * from it. A refused renewal and sign-out end in varu_account_forget_sign_in, which takes the
 * sign-in lock itself, so its callers must release theirs first.
 */
#include "online/account/stored_sign_in.h"

#include <nlohmann/json.hpp>

#include "auth/accounts.h"
#include "auth/secrets/mod.h"
#include "base/percent.h"
#include "core/command_error.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "varu_online::account";
constexpr std::chrono::seconds kRequestLimit{20};
// A token expiring at 1000 is still handed out at 939 (61 left) and renewed from 940 on.
constexpr std::int64_t kRenewMargin = 60;

// The reply's fields as read; the token texts move into SecretTexts.
struct TokenFields {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 3600;
  std::optional<std::string> scope;
  // Runs on failed reads too, where one token may already have been filled in.
  ~TokenFields() {
    auth::wipe(access_token);
    auth::wipe(refresh_token);
  }
};

json::ReadStatus read_token_fields(const json::Value& v, TokenFields& t) {
  return json::read_record(v, {.name = "TokenReply"},
                           {
                               json::required("access_token", t.access_token),
                               json::required("refresh_token", t.refresh_token),
                               json::field("expires_in", t.expires_in),
                               json::field("scope", t.scope),
                           });
}

// True when one of the scope's words is exactly "recovery".
bool scope_has_recovery(std::string_view scope) {
  std::size_t pos = 0;
  std::string word;
  // Tests the collected word and clears it for the next one.
  auto word_done = [&] {
    const bool hit = word == "recovery";
    word.clear();
    return hit;
  };
  bool found = false;
  while (pos < scope.size()) {
    const auto step = core::utf8_decode_at(scope, pos);
    if (step.ok && core::unicode_space(step.code_point)) {
      // word_done() must come first: after a hit, `found || word_done()` would skip it and leave
      // the word uncleared.
      found = word_done() || found;
    } else {
      // Bytes that don't decode stay part of the word, so "recovery" followed by a stray byte is
      // no match.
      word.append(scope.substr(pos, step.length));
    }
    pos += step.length;
  }
  // The last word has no space after it and is tested here, as "recovery" in "profile recovery".
  return word_done() || found;
}

core::HttpHeader bearer(const auth::SecretText& token) {
  core::HttpHeader h{"Authorization", "Bearer "};
  h.value.append(token.view());
  return h;
}

std::shared_ptr<auth::SecretStore> secret_store(VaruAccount& account) { return account.accounts->store(); }

// Runs a store operation on the account's secret store. The callers are on
// threads that may block (command tasks, sign-in and ping jobs).
template <class F>
auto in_store(VaruAccount& account, F&& op) {
  return op(secret_store(account));
}

// Changes the account state only; the flag in VaruSignIn and the stored one are set separately.
void set_recovery(VaruAccount& account, bool on) {
  update_varu_account_state(account, [on](VaruAccountState& s) { s.recovery = on; });
}

}  // namespace

core::Result<TokenReply> read_token_reply(const ApiReply& reply) {
  TokenFields t;
  auto read =
      json::read_secret_document(reply.body, reply.url, [&t](const json::Value& v) { return read_token_fields(v, t); });
  if (!read) return core::fail(std::move(read).error());
  TokenReply out;
  out.access_token = auth::SecretText::take(t.access_token);
  out.refresh_token = auth::SecretText::take(t.refresh_token);
  out.expires_in = t.expires_in;
  out.scope = std::move(t.scope);
  return out;
}

// The lock stays held during the renewal request, so two callers can't spend the same refresh
// token, and an unforced caller who waited finds the new access token.
core::Result<auth::SecretText> varu_account_access_token(VaruAccount& account, bool force) {
  auto guard = account.sign_in.lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  VaruSignIn& held = **guard;
  const std::int64_t now = account.now();
  if (!force && held.access_token && held.expires_at - now > kRenewMargin) return *held.access_token;

  // The store is read until one read succeeds. Finding no record counts as loaded, while a failed
  // read returns here with `loaded` still false, so the next call tries again.
  if (!held.loaded) {
    const std::string key = account_secret_key(account.env);
    auto record = VARU_TRY(in_store(
        account, [&key](const std::shared_ptr<auth::SecretStore>& store) { return auth::load_secrets(store, key); }));
    held.refresh_token = record ? std::move(record->varu_refresh_token) : std::nullopt;
    held.recovery = record && record->varu_recovery;
    held.loaded = true;
    if (held.recovery && held.refresh_token) set_recovery(account, true);
  }

  // A copy, because the form below consumes it: after a lost connection the held token must still
  // be there for the next try.
  std::optional<auth::SecretText> refresh = held.refresh_token;
  if (!refresh) {
    // varu_account_forget_sign_in takes this lock.
    guard->unlock();
    if (varu_account_snapshot(account).signed_in) varu_account_forget_sign_in(account);
    return core::fail(varu_signed_out_error("no stored sign-in"));
  }
  // Checked after the stored sign-in, so an account without one is reported as signed out even
  // when the service is off.
  if (!account.service) return core::fail(varu_unavailable_error());

  FormPairs form;
  form.emplace_back("refresh_token", std::move(*refresh));
  auto sent = varu_api_send(account, varu_post_form(account, *account.service + "/oauth/refresh", form));
  if (!sent) return core::fail(std::move(sent).error());
  if (!core::is_success_status(sent->status)) {
    core::CoreError mapped = varu_api_error(*sent);
    // Points into `mapped`, so it may only be used before the move below.
    const auto* area = mapped.get<core::AreaError>();
    // Other failures, such as a 500, keep the sign-in for a later try.
    if (sent->status == 401 || (area && area->said.code == "varu_signed_out")) {
      // Cleared before unlocking, and `loaded` set, so a caller who gets the lock before the
      // stored record is removed neither uses the dead token nor loads it again.
      held.access_token.reset();
      held.refresh_token.reset();
      held.loaded = true;
      held.recovery = false;
      guard->unlock();
      varu_account_forget_sign_in(account);
      return core::fail(varu_signed_out_error(http_error_detail(*sent)));
    }
    return core::fail(std::move(mapped));
  }
  auto reply = VARU_TRY(read_token_reply(*sent));
  // Copied out first, since `reply` is moved on the next line.
  auth::SecretText token = reply.access_token;
  const bool recovery = keep_varu_sign_in(account, held, std::move(reply), held.recovery);
  set_recovery(account, recovery);
  return token;
}

core::Result<ApiReply> varu_api_send_authorized(VaruAccount& account, std::string method, std::string path,
                                                std::optional<std::string> body) {
  if (!account.service) return core::fail(varu_unavailable_error());
  const std::string url = *account.service + path;
  const std::optional<std::string> body_text = std::move(body);
  // At most two rounds: the first takes the held token if it is fresh enough, the second forces a
  // renewal. A second 401 goes back to the caller as the reply.
  for (bool forced = false;; forced = true) {
    auto token = VARU_TRY(varu_account_access_token(account, forced));
    // Method, address and body are copied because sending consumes the request and a retry needs
    // them again.
    ServiceRequest request{.method = method, .url = url, .body = body_text, .limit = kRequestLimit};
    request.headers.push_back(bearer(token));
    auto reply = VARU_TRY(varu_api_send(account, std::move(request)));
    if (reply.status == 401 && !forced) continue;
    if (reply.status == 403 && read_api_error_body(reply.body).error == "recovery_only") set_recovery(account, true);
    return reply;
  }
}

bool keep_varu_sign_in(VaruAccount& account, VaruSignIn& sign_in, TokenReply reply, bool recovery_default) {
  // A scope that is present but empty gives false, even when the default is true.
  const bool recovery = reply.scope ? scope_has_recovery(*reply.scope) : recovery_default;
  // Must come before the refresh token is moved out of `reply`. A failed save doesn't stop the
  // sign-in from being used in memory.
  save_varu_sign_in(account, reply.refresh_token, recovery);
  sign_in.loaded = true;
  sign_in.refresh_token = std::move(reply.refresh_token);
  // The cap keeps the cast and the sum in range: uncapped, 2^64 - 1 would turn into -1 and the
  // token would count as expired at once.
  sign_in.expires_at = account.now() + static_cast<std::int64_t>(std::min<std::uint64_t>(reply.expires_in, 1ull << 40));
  sign_in.access_token = std::move(reply.access_token);
  sign_in.recovery = recovery;
  return recovery;
}

void save_varu_sign_in(VaruAccount& account, const auth::SecretText& refresh_token, bool recovery) {
  auth::Secrets record;
  record.varu_refresh_token = refresh_token;
  record.varu_recovery = recovery;
  const std::string key = account_secret_key(account.env);
  auto saved = in_store(
      account, [&](const std::shared_ptr<auth::SecretStore>& store) { return auth::save_secrets(store, key, record); });
  if (!saved)
    core::log::warn(kTarget, "couldn't save the Varu sign-in: {}", core::error_detail(saved.error()).value_or(""));
}

void varu_account_forget_sign_in(VaruAccount& account) {
  // The lock covers only the fields in memory and is released before the store is touched. If it
  // can't be had, the stored record and the state are still cleared.
  if (auto guard = account.sign_in.lock(core::async::Until::forever())) {
    VaruSignIn& held = **guard;
    held.access_token.reset();
    held.refresh_token.reset();
    // Marks the empty sign-in as known, so the next token request doesn't go back to the store.
    held.loaded = true;
    held.recovery = false;
  }
  const std::string key = account_secret_key(account.env);
  auto removed = in_store(
      account, [&key](const std::shared_ptr<auth::SecretStore>& store) { return auth::remove_secrets(store, key); });
  if (!removed)
    core::log::warn(kTarget, "couldn't delete the Varu sign-in: {}", core::error_detail(removed.error()).value_or(""));
  update_varu_account_state(account, [](VaruAccountState& s) {
    s.signed_in = false;
    s.recovery = false;
    s.profile.reset();
  });
  auth::accounts::forget_keychain_when_unused(account.accounts);
}

// Encoding both sides keeps a "&" or "=" inside a value from splitting the pair: "a b&c" is
// written as "a+b%26c".
void append_form_pair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += '&';
  out += base::form_encode(key, base::kWhatwgFormMarks);
  out += '=';
  std::string encoded = base::form_encode(value, base::kWhatwgFormMarks);
  out += encoded;
  auth::wipe(encoded);
}

ServiceRequest varu_post_form(const VaruAccount&, std::string url, const FormPairs& pairs) {
  std::string body;
  for (const auto& [key, value] : pairs) append_form_pair(body, key, value.view());
  ServiceRequest request{.method = "POST",
                         .url = std::move(url),
                         .body = std::move(body),
                         .content_type = "application/x-www-form-urlencoded",
                         .limit = kRequestLimit};
  return request;
}

ServiceRequest varu_post_json(const VaruAccount&, std::string url, const nlohmann::ordered_json& body) {
  return ServiceRequest{.method = "POST", .url = std::move(url), .body = body.dump(), .limit = kRequestLimit};
}

VaruAccountState varu_account_sign_out(VaruAccount& account) {
  cancel_varu_sign_in(account);
  const VaruAccountState before = varu_account_snapshot(account);
  // Without a sign-in or a service address there is nothing to revoke, and only the local
  // forgetting below runs.
  if (before.signed_in && account.service) {
    // May renew first. If the service refuses that, the sign-in is already forgotten here, and the
    // call at the end clears it once more.
    auto token = varu_account_access_token(account, false);
    if (!token) {
      core::log::info(kTarget, "Varu sign-out without revoking [{}]", core::error_code(token.error()));
    } else {
      FormPairs form;
      // Read after the access token, because a renewal replaces the refresh token and an earlier
      // copy would be the old one. The guard ends with this statement, so the lock isn't held
      // while the request is sent.
      if (auto guard = account.sign_in.lock(core::async::Until::forever()); guard && (*guard)->refresh_token)
        form.emplace_back("refresh_token", *(*guard)->refresh_token);
      ServiceRequest request = varu_post_form(account, *account.service + "/oauth/logout", form);
      request.headers.push_back(bearer(*token));
      auto sent = varu_api_send(account, std::move(request));
      if (!sent)
        core::log::info(kTarget, "Varu sign-out: {}", core::error_detail(sent.error()).value_or(""));
      else if (!core::is_success_status(sent->status))
        core::log::info(kTarget, "Varu sign-out: {}", http_error_detail(*sent));
    }
  }
  // Reached on every path, whether or not the service could be told.
  varu_account_forget_sign_in(account);
  return varu_account_snapshot(account);
}

}  // namespace varu::online
