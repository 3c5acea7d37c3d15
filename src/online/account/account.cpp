/*
 * Keeps one account's state in step between memory, the saved file and the listener. Loading
 * builds the object from the file and the endpoints; later changes here go through
 * update_varu_account_state, which compares under the state lock, announces a real change, then
 * saves under the file lock. varu_api_send feeds the same path: it turns a request's outcome into
 * the api_down flag and wakes the waiter on availability. Cancelling a sign-in stands apart and
 * touches only the pending slot.
 */
#include "online/account/account.h"

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::account";

// Production adds nothing, so its names stay bare; Staging gives "-staging" and so
// "varu-account-staging.json". File name and secret key share this suffix, which keeps the two
// environments' data apart.
std::string env_suffix(core::ApiEnv env) {
  return env == core::ApiEnv::Production ? std::string() : "-" + std::string(core::name_of(env));
}

std::optional<std::string> without_trailing_slashes(std::optional<std::string> base) {
  if (base)
    while (!base->empty() && base->back() == '/') base->pop_back();
  return base;
}

}  // namespace

VaruAccount::VaruAccount(AccountEndpoints endpoints, std::filesystem::path state_path, core::HttpClient http,
                         std::shared_ptr<auth::accounts::Accounts> accounts, AccountListener listener,
                         AccountOptions options, VaruAccountState state)
    : session_base(std::move(endpoints.session_base)),
      service(without_trailing_slashes(std::move(endpoints.service))),
      env(endpoints.env),
      state_path(std::move(state_path)),
      http(std::move(http)),
      accounts(std::move(accounts)),
      listener(std::move(listener)),
      options(std::move(options)),
      state(std::move(state)),
      file_lock(std::monostate{}),
      sign_in() {}

std::int64_t VaruAccount::now() const {
  // Negative times are raised to 0 from either source: a test clock giving -5 reads as 0.
  if (options.unix_now) return std::max<std::int64_t>(0, options.unix_now());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Both ends of the range count: 530 is a gateway status, 531 isn't. 503 is left out, so it reads
// as the service's own reply.
bool is_gateway_status(std::uint16_t status) {
  return status == 502 || status == 504 || (status >= 520 && status <= 530);
}

std::string account_state_file_name(core::ApiEnv env) { return "varu-account" + env_suffix(env) + ".json"; }

std::string account_secret_key(core::ApiEnv env) { return "varu-account" + env_suffix(env); }

std::shared_ptr<VaruAccount> load_varu_account_state(AccountEndpoints endpoints, const std::filesystem::path& data_dir,
                                                     core::HttpClient http,
                                                     std::shared_ptr<auth::accounts::Accounts> accounts,
                                                     AccountListener listener, AccountOptions options) {
  const auto path = data_dir / account_state_file_name(endpoints.env);
  VaruAccountState state;
  // A file that can't be read is no saved state, silently.
  auto text = core::read_whole_file(path);
  if (text) {
    // On a parse error the state keeps its defaults and the file is left as it is; the next real
    // change overwrites it.
    if (auto saved = parse_account_state_file(*text)) {
      state = std::move(*saved);
    } else {
      core::log::warn(kTarget, "{} is damaged, ignoring it: {}", path.string(), saved.error());
    }
  }
  // `available` follows the address, whatever the file said.
  state.available = without_trailing_slashes(endpoints.service).has_value();
  // The endpoints are moved only here, since the path and the available flag above still read
  // them.
  return std::make_shared<VaruAccount>(std::move(endpoints), path, std::move(http), std::move(accounts),
                                       std::move(listener), std::move(options), std::move(state));
}

VaruAccountState varu_account_snapshot(VaruAccount& account) { return account.state.get(); }

void update_varu_account_state(VaruAccount& account, const std::function<void(VaruAccountState&)>& change) {
  std::optional<VaruAccountState> changed =
      account.state.with([&](VaruAccountState& s) -> std::optional<VaruAccountState> {
        // The change runs under the state's lock, so it must be short and must not wait. The old
        // copy is what shows whether anything differs.
        const VaruAccountState old = s;
        change(s);
        if (s == old) return std::nullopt;
        // The copy made under the lock lets each caller announce the state its own change
        // produced, even if another thread changes it again before the listener runs.
        return s;
      });
  if (!changed) return;
  try {
    const nlohmann::ordered_json notice = account_state_json(*changed);
    // Serialising checks the texts the way every writer does.
    (void)notice.dump();
    if (account.listener) account.listener("varu_account_changed", notice);
  } catch (const nlohmann::json::exception& e) {
    core::log::warn(kTarget, "Varu account state didn't serialize: {}", e.what());
  }
  // Runs after the lock is released, and also when the announcement failed to serialise.
  save_varu_account_state(account);
}

void save_varu_account_state(VaruAccount& account) {
  auto guard = account.file_lock.lock(core::async::Until::forever());
  if (!guard) return;
  // The state is read only once the file lock is held. If threads A and B both change it and B
  // saves first, A still writes a state with both changes; a text taken before the lock could put
  // an older state over a newer one.
  const auto text = account.state.with([](const VaruAccountState& s) { return account_state_file_text(s); });
  if (!text) {
    core::log::warn(kTarget, "Varu account state didn't serialize: {}", text.error().to_string());
    return;
  }
  // Private (the e-mail, the Discord user): a file of an earlier version
  // with wider bits is replaced by one only its owner may read.
  auto written = core::write_private_file(account.state_path, *text);
  if (!written)
    core::log::warn(kTarget, "couldn't save varu-account.json: {}", core::error_detail(written.error()).value_or(""));
}

core::Result<ApiReply> fetch_api_reply(const core::HttpClient& http, ServiceRequest request) {
  // Copied first because the request is moved into the send, and the error below still has to name
  // the address.
  const std::string url = request.url;
  auto answer = service_send(http, std::move(request));
  if (!answer) {
    // A body past the cap couldn't be read: no usable reply.
    if (answer.error().is<core::InvalidDataError>())
      return core::fail(core::CoreError::network(url, std::nullopt, core::ErrorSource{"the answer is too large"}));
    return core::fail(std::move(answer).error());
  }
  return ApiReply{answer->status, std::move(answer->url), std::move(answer->body)};
}

core::Result<ApiReply> varu_api_send(VaruAccount& account, ServiceRequest request) {
  auto reply = fetch_api_reply(account.http, std::move(request));
  bool down = !reply;
  // The body matters only for a gateway status: 502 with {"error":"limit"} came from the service,
  // so it isn't down, while 502 with an empty body or an empty error string is.
  if (reply && is_gateway_status(reply->status)) down = read_api_error_body(reply->body).error.empty();
  update_varu_account_state(account, [down](VaruAccountState& s) { s.api_down = down; });
  // Notifies on each failure, even when the flag was already set, and after the update, so a woken
  // waiter finds the flag in place.
  if (down) account.availability.notify();
  return reply;
}

core::Result<std::string> varu_account_view_text(const VaruAccountState& state) {
  std::string out;
  VARU_TRY_VOID(write_varu_account_view(state, out));
  return out;
}

bool cancel_varu_sign_in(VaruAccount& account) {
  // Taking the sign-in out in one step means two cancels can't both get it; the second finds
  // nothing and returns false. The zero timeout keeps the send from blocking, and its result
  // doesn't change the answer.
  auto waiting = account.pending.exchange(std::nullopt);
  if (!waiting) return false;
  (void)waiting->sender.send(core::fail(core::CoreError::cancelled()),
                             core::async::Until::timeout(std::chrono::seconds(0)));
  return true;
}

}  // namespace varu::online
