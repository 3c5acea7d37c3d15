/*
 * Takes a Microsoft sign-in from its start to a stored, active account. begin_login makes the task
 * and replaces the current login; the browser flow then gets an authorization code over a loopback
 * redirect and trades it for tokens. complete_sign_in turns such a token answer into a record with
 * its secrets without touching the stored accounts, and store_new_account commits it, a split that
 * lets a cancelled or failed sign-in leave them as they were. finish_login has to come last on
 * success and failure alike, because it ends the task and releases the current login.
 */
#include "auth/login.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "auth/loopback.h"
#include "auth/minecraft.h"
#include "auth/random.h"
#include "auth/text.h"
#include "base/base64.h"
#include "base/hex_digit.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/hash.h"
#include "core/util/time.h"

namespace varu::auth::login {

namespace {

constexpr std::string_view kTarget = "varu_auth::login";

// Base64 with the URL alphabet and no padding. 32 bytes encode to 44 characters including one "=",
// which leaves 43; 64 bytes give 88 with two, which leaves 86.
std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string s = base::base64_encode(bytes);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Requires exactly 32 hex digits, so the dashed 36-character form of a UUID is refused. The id
// becomes the key of the record and of its secrets.
bool valid_profile_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (const char c : id)
    if (!base::is_hex_digit(c)) return false;
  return true;
}

}  // namespace

core::TaskHandle begin_login(accounts::Accounts& store, core::Phrase title) {
  core::TaskSpec spec{"login", std::move(title), std::nullopt, std::nullopt};
  // Without a task registry in the settings a detached task takes its place, so the code that
  // follows needs no special case.
  core::StartedTask started = store.settings().tasks ? core::create_task(*store.settings().tasks, std::move(spec))
                                                     : core::create_detached_task("login");
  // The four units are one for Microsoft's token answer, two for the chain and one for the
  // profile. Each sign-in path has to advance by exactly these to end full.
  started.handle.set_total(4);
  // The id stored with the token is what finish_login later hands to end_login to name the login
  // it means.
  store.replace_login({started.task->id(), started.task->cancellation()});
  return started.handle;
}

http::Context login_context(accounts::Accounts& store, const core::TaskHandle& task) {
  http::Context ctx = store.http();
  // The context holds a pointer to the task's cancel token, so it must not be used after the task
  // handle is gone.
  ctx.cancel = &task.cancellation();
  return ctx;
}

core::Result<NewAccount> complete_sign_in(accounts::Accounts& store, const std::string& client_id,
                                          const core::TaskHandle& task, msa::TokenResponse answer) {
  // Tested before any further request: without a refresh token the account couldn't be renewed
  // later, so the rest of the chain isn't started.
  if (!answer.refresh_token)
    return core::fail(core::CoreError::area("auth_login_failed", "Microsoft sign-in didn't complete. Try again.", {},
                                            "no refresh token in Microsoft's answer (offline_access not granted)"));
  NewAccount out;
  const std::int64_t now = store.now();
  out.secrets.ms_refresh_token = std::move(answer.refresh_token);
  // The lifetime is relative, the stored expiry absolute: at time 1000, an answer good for 3600
  // seconds is kept as 4600.
  out.secrets.ms_access = ExpiringToken{std::move(answer.access_token), now + static_cast<std::int64_t>(answer.expires_in)};

  const http::Context http = login_context(store, task);
  chain::ChainContext ctx;
  ctx.http = &http;
  ctx.client_id = client_id;
  ctx.gate = &store.gate();
  ctx.progress = &task;
  // The chain reads the same clock that set the expiry above, so the two can be compared.
  ctx.now = [&store] { return store.now(); };
  // Works on out.secrets in place. The profile read below dereferences the Minecraft token without
  // a test, so it relies on a successful refresh having set it.
  auto outcome = VARU_TRY(chain::refresh(ctx, out.secrets, 600, true));
  task.advance(2);

  auto profile = minecraft::read_profile(http, out.secrets.minecraft->token.view());
  // The error and the account without a profile are dealt with first, so the std::get below finds
  // a real profile.
  if (auto* e = std::get_if<core::CoreError>(&profile)) return core::fail(std::move(*e));
  if (std::holds_alternative<minecraft::NoProfile>(profile))
    return core::fail(core::CoreError::area(
        "auth_needs_profile",
        "This Microsoft account has no Minecraft: Java Edition profile yet. Choose a profile name on the Minecraft "
        "website, then sign in again."));
  const auto& p = std::get<minecraft::Profile>(profile);
  if (!valid_profile_id(p.id))
    return core::fail(core::CoreError::area("auth_minecraft_failed", "Minecraft sign-in failed. Try again later.", {},
                                            fmt::format("invalid profile id \"{}\"", p.id)));
  task.advance(1);

  // Ids are compared character by character when storing, so one spelling is needed for a repeated
  // sign-in to match its old record.
  out.record.id = base::lower_ascii(p.id);
  out.record.kind = AccountKind::Microsoft;
  minecraft::profile_skin(out.record, p);
  out.record.xuid = outcome.xuid;
  out.record.gamertag = outcome.gamertag;
  out.record.status = AccountStatus::Ready;
  out.record.added_at = core::now_rfc3339();
  return out;
}

core::Result<AccountInfo> store_new_account(accounts::Accounts& store, NewAccount account) {
  // A copy, since the record is moved into the accounts file further down and the id is still
  // needed after that.
  const std::string id = account.record.id;
  // A failed save is only logged. The cache gets the tokens in any case, so the sign-in carries on
  // for the current run.
  if (auto saved = save_secrets(store.store(), id, account.secrets); !saved)
    core::log::warn(kTarget, "couldn't save the new account's tokens: {}", core::error_detail(saved.error()).value_or(""));
  store.with_cache([&](std::map<std::string, Secrets>& c) { c.insert_or_assign(id, account.secrets); });
  store.with_missing([&](std::set<std::string>& m) { m.erase(id); });
  // A repeated sign-in that brought no xuid or gamertag keeps the ones already on file. This must
  // happen before upsert_account, which replaces the record and takes the new one by move.
  store.with_file([&](AccountsFile& f) {
    for (const auto& old : f.accounts) {
      if (old.id != id) continue;
      if (!account.record.xuid) account.record.xuid = old.xuid;
      if (!account.record.gamertag) account.record.gamertag = old.gamertag;
    }
    accounts::upsert_account(f, std::move(account.record));
    f.active_id = id;
  });
  // A failed write returns here, so no view is published for a list that didn't reach the disk.
  VARU_TRY_VOID(accounts::save_file(store));
  accounts::publish(store);
  core::log::info(kTarget, "signed in a Minecraft account");
  // Read back from the store, so the caller gets the account as the store now presents it and not
  // as it was built.
  auto info = accounts::account_info(store, id);
  if (!info) return core::fail(core::CoreError::not_found("This account"));
  return *info;
}

void finish_login(accounts::Accounts& store, const core::TaskHandle& task, const core::Result<AccountInfo>& result) {
  // The task ends before the login is released. A cancelled sign-in also arrives here as an error
  // and goes through fail_task.
  if (result)
    core::end_task(*task.task(), core::Status{});
  else
    core::fail_task(*task.task(), result.error());
  store.end_login(task.id());
}

core::Result<Pkce> random_token() {
  std::array<std::uint8_t, 64> bytes{};
  VARU_TRY_VOID(random_bytes(bytes));
  std::string verifier = base64url(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  // The digest covers the encoded verifier text, not the raw bytes, because the server hashes the
  // text it receives in the token request.
  const auto digest = core::sha256_of_bytes(verifier);
  Pkce p;
  p.challenge = base64url(digest);
  p.verifier = SecretText::take(verifier);
  return p;
}

// 32 random bytes give a 43-character value. It goes out in the authorize URL and is handed to
// wait_for_redirect, which ties the redirect to this sign-in.
core::Result<std::string> random_state() {
  std::array<std::uint8_t, 32> bytes{};
  VARU_TRY_VOID(random_bytes(bytes));
  return base64url(bytes);
}

namespace {

std::string authorize_url(std::string_view authorize, std::string_view client_id, std::string_view redirect,
                          std::string_view state, std::string_view challenge) {
  const auto encode = [](std::string_view v) {
    std::string out;
    for (const char c : v) {
      const auto u = static_cast<unsigned char>(c);
      if (base::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
        out.push_back(c);
      else if (c == ' ')
        out += "%20";
      else
        out += fmt::format("%{:02X}", u);
    }
    return out;
  };
  return fmt::format(
      "{}?client_id={}&response_type=code&redirect_uri={}&response_mode=query&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256&prompt=select_account",
      authorize, encode(client_id), encode(redirect), encode(msa::kScope), encode(state), encode(challenge));
}

}  // namespace

core::Result<AccountInfo> sign_in_with_browser(accounts::Accounts& store, const std::string& client_id,
                                               const core::TaskHandle& task) {
  // As a lambda, so an early return from any step still leads to finish_login below.
  const auto unit = [&]() -> core::Result<NewAccount> {
    task.set_stage(core::Phrase{"waitingForBrowser", {}, "Waiting for you in your browser"});
    // Listening starts first because the redirect address needs the port, and because the browser
    // may come back as soon as it has been opened.
    auto listeners = VARU_TRY(loopback::listen());
    auto pkce = VARU_TRY(random_token());
    const std::string state = VARU_TRY(random_state());
    // This exact string is sent twice, in the authorize URL and in the token request, and OAuth
    // requires the two to match.
    const std::string redirect = fmt::format("http://localhost:{}", listeners.port);
    const std::string url = authorize_url(store.settings().endpoints.authorize, client_id, redirect, state, pkce.challenge);
    if (!store.settings().open_url)
      return core::fail(core::CoreError::area("auth_browser_failed", "Your browser couldn't be opened.", {},
                                              "no desktop opener"));
    if (auto opened = store.settings().open_url(url); !opened) {
      const auto detail = core::error_detail(opened.error()).value_or(opened.error().to_string());
      return core::fail(core::CoreError::area("auth_browser_failed", "Your browser couldn't be opened.", {}, detail));
    }
    // Blocks until the redirect arrives, the sign-in wait runs out or the task is cancelled; the
    // listeners are given away and serve this one sign-in.
    auto code = VARU_TRY(loopback::wait_for_redirect(std::move(listeners), state, store.settings().endpoints.sign_in_wait,
                                                     task.cancellation()));
    // Brings the launcher forward only after a code has come back, so a declined sign-in doesn't
    // reach this call.
    if (store.settings().focus_main_window) store.settings().focus_main_window();
    task.set_stage(core::Phrase{"signingInMicrosoft", {}, "Signing in to Microsoft"});
    const http::Context http = login_context(store, task);
    msa::Form form{{"client_id", SecretText(client_id)},
                   {"grant_type", SecretText(std::string_view("authorization_code"))},
                   {"code", std::move(code)},
                   {"redirect_uri", SecretText(redirect)},
                   {"code_verifier", pkce.verifier},
                   {"scope", SecretText(msa::kScope)}};
    auto answer = VARU_TRY(msa::request_token(http, msa::GrantKind::AuthorizationCode, form));
    task.advance(1);
    return complete_sign_in(store, client_id, task, std::move(answer));
  };
  auto built = unit();
  // A cancellation that came before storing began wins.
  if (built && task.is_cancelled()) built = core::fail(core::CoreError::cancelled());
  core::Result<AccountInfo> result =
      built ? store_new_account(store, std::move(*built)) : core::Result<AccountInfo>(core::fail(built.error()));
  finish_login(store, task, result);
  return result;
}

}  // namespace varu::auth::login
