// The shared online account object: its state (four flags and the
// profile), the state file `varu-account.json`, the one update protocol
// (compare, announce a real change, store) and the availability-tracking
// send every request to the account API goes through.
//
// Locks, in the only order they nest: the sign-in lock (async) before the
// state file lock (async) before the plain lock of the state (never held
// across a wait). The listener is called after the plain lock is released.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/change_notice.h"
#include "core/async/channel.h"
#include "core/async/mutex.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/settings.h"
#include "online/account/api_errors.h"
#include "online/account/records.h"
#include "online/service_api.h"

namespace varu::auth::accounts {
class Accounts;
}

namespace varu::online {

// The first members of the account object, built at start-up.
struct AccountEndpoints {
  std::string session_base;            // the Minecraft session server
  std::optional<std::string> service;  // as the address rule gave it
  core::ApiEnv env = core::ApiEnv::Production;
};

// Receives "varu_account_changed" with the state's JSON value.
using AccountListener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// What the background work and the tests may set.
struct AccountOptions {
  // The availability check's limit and the pause between checks while the
  // service is down.
  std::chrono::milliseconds ping_limit{5000};
  std::chrono::milliseconds recheck_pause{60000};
  // How long a browser sign-in waits for its callback.
  std::chrono::milliseconds sign_in_wait{600000};
  // Ends the availability re-check (the set-up's background-jobs stop).
  core::async::CancelToken stop;
  // Unix seconds; none: the system clock.
  std::function<std::int64_t()> unix_now;
};

// The sign-in held in memory, under the sign-in lock.
struct VaruSignIn {
  std::optional<auth::SecretText> refresh_token;
  std::optional<auth::SecretText> access_token;
  std::int64_t expires_at = 0;
  bool loaded = false;  // the stored sign-in was read (or replaced) this run
  bool recovery = false;
};

// The browser sign-in waiting for its callback: the code, or the error
// that ends it.
using SignInOutcome = core::Result<auth::SecretText>;
struct PendingSignIn {
  std::string state;
  core::async::ChannelSender<SignInOutcome> sender;
};

class VaruAccount {
 public:
  VaruAccount(AccountEndpoints endpoints, std::filesystem::path state_path, core::HttpClient http,
              std::shared_ptr<auth::accounts::Accounts> accounts, AccountListener listener, AccountOptions options,
              VaruAccountState state);

  const std::string session_base;
  const std::optional<std::string> service;  // without trailing "/"
  const core::ApiEnv env;
  const std::filesystem::path state_path;
  const core::HttpClient http;
  const std::shared_ptr<auth::accounts::Accounts> accounts;
  const AccountListener listener;
  const AccountOptions options;

  base::Guarded<VaruAccountState> state;
  core::async::Mutex<std::monostate> file_lock;
  core::async::Mutex<VaruSignIn> sign_in;
  base::Guarded<std::optional<PendingSignIn>> pending;
  core::async::ChangeNotice availability;

  std::int64_t now() const;
};

// "varu-account.json", or "varu-account-{env}.json" outside production.
std::string account_state_file_name(core::ApiEnv env);
// "varu-account", or "varu-account-{env}" outside production: the key of
// the stored sign-in.
std::string account_secret_key(core::ApiEnv env);

// Makes the object: reads the state file of `data_dir` (a damaged one is
// logged and ignored), `available` from the service address. Writes
// nothing. Never fails.
std::shared_ptr<VaruAccount> load_varu_account_state(AccountEndpoints endpoints, const std::filesystem::path& data_dir,
                                                     core::HttpClient http,
                                                     std::shared_ptr<auth::accounts::Accounts> accounts,
                                                     AccountListener listener, AccountOptions options = {});

// A copy of the state, taken under its lock.
VaruAccountState varu_account_snapshot(VaruAccount& account);

// Applies `change`; only when the state then differs, announces it and
// stores the file. Never fails.
void update_varu_account_state(VaruAccount& account, const std::function<void(VaruAccountState&)>& change);
// Writes the current state to the file under the file lock; failures are
// logged.
void save_varu_account_state(VaruAccount& account);

// Sends and reads the whole reply: any status is a reply; no reply (or a
// body over 4 MiB) is a `Network` error naming the address.
core::Result<ApiReply> fetch_api_reply(const core::HttpClient& http, ServiceRequest request);
// `fetch_api_reply`, then `apiDown` from the outcome: no reply, or a
// gateway status (502, 504, 520 to 530) without the service's own error
// string, sets it and leaves one wake-up for the re-check; any other reply
// clears it.
core::Result<ApiReply> varu_api_send(VaruAccount& account, ServiceRequest request);

// 502, 504 and 520 to 530: a gateway's answer, not the service's.
bool is_gateway_status(std::uint16_t status);

// The account view's compact text.
core::Result<std::string> varu_account_view_text(const VaruAccountState& state);

// Ends the waiting browser sign-in with `Cancelled`; true when one waited.
bool cancel_varu_sign_in(VaruAccount& account);

}  // namespace varu::online
