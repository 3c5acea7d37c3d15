#include "online/account/availability.h"

#include <nlohmann/json.hpp>

#include "base/hex_digit.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/http/status_class.h"
#include "core/json/document.h"
#include "core/log.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::account";

// The recovery mark of a profile answer: `recovery` true at the top or
// inside `account`.
bool recovery_mark(const core::json::Value& v) {
  if (!v.is_object()) return false;
  auto is_true = [](const std::optional<core::json::Value>& m) { return m && m->is_bool() && *m->boolean(); };
  if (is_true(v.find("recovery"))) return true;
  const auto account = v.find("account");
  return account && account->is_object() && is_true(account->find("recovery"));
}

}  // namespace

bool varu_api_ping(VaruAccount& account) {
  if (!account.service) return false;
  ServiceRequest request{.url = *account.service + "/ping", .accept_json = false, .limit = account.options.ping_limit};
  auto reply = varu_api_send(account, std::move(request));
  return reply && !is_gateway_status(reply->status);
}

void varu_api_ping_later(std::shared_ptr<VaruAccount> account) {
  const core::async::CancelToken stop = account->options.stop;
  while (!stop.is_cancelled()) {
    if (varu_account_snapshot(*account).api_down) {
      if (!core::async::sleep_for(account->options.recheck_pause, stop)) {
        if (stop.is_cancelled()) return;
      }
      (void)varu_api_ping(*account);
    } else if (account->availability.wait(stop) == core::async::ChangeNotice::Woken::Cancelled) {
      return;
    }
  }
}

void varu_account_refresh_in_background(std::shared_ptr<VaruAccount> account) {
  if (!account->service) return;
  // Holds the account and ends on its stop token, which the launcher's exit
  // cancels.
  core::async::spawn_blocking([account] { varu_api_ping_later(account); }).detach();
  if (!varu_api_ping(*account)) return;
  if (!varu_account_snapshot(*account).signed_in) return;
  if (auto refreshed = varu_account_refresh_profile(*account); !refreshed)
    core::log::info(kTarget, "Varu account refresh failed [{}]: {}", core::error_code(refreshed.error()),
                    core::error_detail(refreshed.error()).value_or(""));
}

core::Result<VaruAccountState> varu_account_refresh_profile(VaruAccount& account, std::string method,
                                                            std::optional<std::string> body) {
  auto reply = VARU_TRY(varu_api_send_authorized(account, std::move(method), "/me", std::move(body)));
  if (!core::is_success_status(reply.status)) return core::fail(varu_api_error(reply));
  auto doc = core::json::Document::parse(reply.body);
  if (!doc) return core::fail(doc.error().to_core(reply.url));
  const bool recovery = recovery_mark(doc->root());
  auto profile = read_varu_profile(doc->root());
  if (!profile) return core::fail(profile.error().to_core("/me"));
  update_varu_account_state(account, [&](VaruAccountState& s) {
    s.signed_in = true;
    s.recovery = recovery;
    s.profile = *profile;
  });
  if (auto guard = account.sign_in.lock(core::async::Until::forever()); guard && (*guard)->recovery != recovery) {
    (*guard)->recovery = recovery;
    if ((*guard)->refresh_token) {
      const auth::SecretText copy = *(*guard)->refresh_token;
      save_varu_sign_in(account, copy, recovery);
    }
  }
  return varu_account_snapshot(account);
}

bool parse_minecraft_uuid(std::string_view text) {
  if (text.size() > 36) return false;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '-') continue;
    if (base::hex_digit_value(c) < 0) return false;
    ++digits;
  }
  return digits == 32;
}

core::CoreError not_a_minecraft_uuid(std::string_view text) {
  return core::CoreError::invalid_input("\"" + std::string(text) + "\" isn't a Minecraft UUID.");
}

core::Result<VaruAccountState> varu_account_set_main_player(VaruAccount& account, std::string_view uuid) {
  if (!parse_minecraft_uuid(uuid)) return core::fail(not_a_minecraft_uuid(uuid));
  return varu_account_refresh_profile(account, "PATCH",
                                      nlohmann::ordered_json{{"main_player_uuid", std::string(uuid)}}.dump());
}

core::Result<VaruAccountState> varu_account_set_notify_claims(VaruAccount& account, bool on) {
  return varu_account_refresh_profile(account, "PATCH", nlohmann::ordered_json{{"notify_claims", on}}.dump());
}

}  // namespace varu::online
