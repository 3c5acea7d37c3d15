/*
 * Gets a Microsoft token without a local browser: it asks the devicecode endpoint for a code,
 * shows it through the task's stage and an event, then polls the token endpoint until an answer
 * settles the matter or the code runs out. The token then goes through login::complete_sign_in and
 * login::store_new_account, the path the browser sign-in also takes. The caller makes the task
 * beforehand with login::begin_login, because cancellation, progress and the end of the login all
 * hang on that handle.
 */
#include "auth/device_code.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/login.h"
#include "auth/msa.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/http/status_class.h"
#include "core/log.h"

namespace varu::auth::msa {

namespace {

constexpr std::string_view kTarget = "varu_auth::msa";

core::Result<TokenResponse> poll_for_token(accounts::Accounts& store, const std::string& client_id,
                                           const core::TaskHandle& task) {
  const http::Context http = login::login_context(store, task);
  const auto& endpoints = store.settings().endpoints;
  task.set_stage(core::Phrase{"gettingCode", {}, "Getting a sign-in code"});
  auto reply = VARU_TRY(send_with_retry(http, endpoints.devicecode,
                                        Form{{"client_id", SecretText(client_id)}, {"scope", SecretText(kScope)}}));
  if (!core::is_success_status(reply.status)) return core::fail(error_from_answer(reply, GrantKind::DeviceCode));
  auto code = read_device_code(reply.body, reply.url);
  // The body carries the device code, so it is wiped before the parse result is looked at; a
  // failed parse leaves no copy here either.
  wipe(reply.body);
  if (!code) return core::fail(std::move(code).error());

  task.set_stage(core::Phrase{"enterCode",
                              {{"code", code->user_code}, {"url", code->verification_uri}},
                              fmt::format("Enter the code {} at {}", code->user_code, code->verification_uri)});
  if (store.settings().emit) store.settings().emit("login_device_code", device_code_event_json(*code));

  const auto second = endpoints.poll_second;
  // The cap of 2^30 keeps a huge lifetime from overflowing the signed product. With one-second
  // units, 900 puts the deadline 900 seconds ahead; 0 puts it at the present, so the loop ends
  // after its first wait without polling.
  const auto deadline = core::async::Clock::now() + second * static_cast<std::int64_t>(std::min<std::uint64_t>(code->expires_in, 1u << 30));
  // An interval of 0 would make the loop poll without a pause.
  std::uint64_t interval = std::max<std::uint64_t>(code->interval, 1);
  for (;;) {
    // The wait comes before the first poll too, since the player needs time to enter the code. An
    // empty result means the task was cancelled during the wait.
    if (!core::async::sleep_for(second * static_cast<std::int64_t>(std::min<std::uint64_t>(interval, 1u << 20)),
                                task.cancellation()))
      return core::fail(core::CoreError::cancelled());
    // Tested after the wait and before the request, so no poll starts once the deadline has
    // passed.
    if (core::async::Clock::now() >= deadline)
      return core::fail(error_from_ms(MsError{.error = "expired_token"}, GrantKind::DeviceCode));
    auto poll = http::send(http, form_post(endpoints.token,
                                           Form{{"grant_type", SecretText(std::string_view(
                                                                   "urn:ietf:params:oauth:grant-type:device_code"))},
                                                {"client_id", SecretText(client_id)},
                                                {"device_code", code->device_code}}));
    if (!poll) {
      if (poll.error().is_cancelled()) return core::fail(std::move(poll).error());
      // A transport failure doesn't end the sign-in: the next round tries again, and the deadline
      // bounds how long that goes on.
      core::log::debug(kTarget, "device code poll failed: {}", core::error_detail(poll.error()).value_or(""));
      continue;
    }
    if (core::is_success_status(poll->status)) {
      auto token = read_token_response(poll->body, poll->url);
      wipe(poll->body);
      return token;
    }
    if (auto e = read_ms_error(poll->body)) {
      const auto kind = classify(*e);
      if (kind == MsErrorKind::Pending || kind == MsErrorKind::Unavailable) continue;
      if (kind == MsErrorKind::SlowDown) {
        // The longer wait holds for the rest of the loop: 5 becomes 10, and a second such answer
        // makes it 15.
        interval += 5;
        continue;
      }
      core::log::warn(kTarget, "Microsoft sign-in error {}: {}", ms_error_detail(*e), e->error_description.value_or(""));
      return core::fail(error_from_ms(*e, GrantKind::DeviceCode));
    }
    // Reached when the body held no readable error. A status below 500 is final, while a server
    // error falls through to another round.
    if (poll->status < 500)
      return core::fail(core::CoreError::area("auth_login_failed", "Microsoft sign-in didn't complete. Try again.", {},
                                              http::with_request_id(*poll)));
  }
}

}  // namespace

nlohmann::ordered_json device_code_event_json(const DeviceCode& code) {
  nlohmann::ordered_json payload;
  payload["userCode"] = code.user_code;
  payload["verificationUri"] = code.verification_uri;
  payload["expiresIn"] = code.expires_in;
  // The key is written even without a message, as an explicit null, so readers find the same four
  // keys each time.
  payload["message"] = code.message ? nlohmann::ordered_json(*code.message) : nlohmann::ordered_json(nullptr);
  return payload;
}

core::Result<AccountInfo> sign_in_with_device_code(accounts::Accounts& store, const std::string& client_id,
                                                   const core::TaskHandle& task) {
  // The lambda confines the early returns of VARU_TRY to the building step, so finish_login below
  // runs on failure as well.
  auto built = [&]() -> core::Result<login::NewAccount> {
    auto token = VARU_TRY(poll_for_token(store, client_id, task));
    task.advance(1);
    return login::complete_sign_in(store, client_id, task, std::move(token));
  }();
  // A cancel that arrives after the last request would otherwise still store the account.
  if (built && task.is_cancelled()) built = core::fail(core::CoreError::cancelled());
  core::Result<AccountInfo> result =
      built ? login::store_new_account(store, std::move(*built)) : core::Result<AccountInfo>(core::fail(built.error()));
  login::finish_login(store, task, result);
  return result;
}

}  // namespace varu::auth::msa
