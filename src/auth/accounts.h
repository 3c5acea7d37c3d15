// The account store: the contents of `accounts.json` in memory, the token
// store handle, the token cache and the set of accounts without stored
// tokens, the per-account refresh locks, the sign-in rate gate, the sign-in
// under way, the dev-mode flag and the listener that receives every
// published accounts view. Plus the operations on it: lookups, adding and
// removing records, the offline accounts and their gate, saving, fresh
// credentials for a launch and the background refresh.
//
// Lock order: `file` before `missing` (taken together only by
// `with_file_and_missing`, which the analysis checks); the short locks are
// never held across a wait. Saves of the file are serialised by `save_lock`; all refreshes of
// one account by its refresh lock (kept for the life of the store, so that
// an account removed and added again can't run two chains at once).
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "auth/chain.h"
#include "auth/http.h"
#include "auth/records.h"
#include "auth/secrets/mod.h"
#include "core/async/mutex.h"
#include "core/async/once_slot.h"
#include "core/task.h"

namespace varu::auth::accounts {

struct LaunchSession {
  std::string username;
  std::string uuid;
  SecretText access_token;
  std::string xuid;
  std::string client_id;
  std::string user_type;  // "msa" or "legacy"
};

struct Settings {
  explicit Settings(core::HttpClient c) : client(std::move(c)) {}
  core::HttpClient client;
  http::Endpoints endpoints;
  // Receives each published accounts view ({accounts, activeId}).
  std::function<void(const nlohmann::ordered_json&)> notify;
  // The task registry of the sign-in tasks.
  std::shared_ptr<core::TaskList> tasks;
  // Sign-in hooks of the desktop: open a URL in the browser, send an event to
  // every window, bring the main window to the front.
  std::function<core::Status(const std::string& url)> open_url;
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  std::function<void()> focus_main_window;
  // Unix seconds of the wall clock (tests replace it).
  std::function<std::int64_t()> clock;
  // Opens the token store (default: open_secret_store).
  std::function<std::shared_ptr<SecretStore>(const std::filesystem::path&)> open_store;
};

class Accounts {
 public:
  Accounts(std::filesystem::path data_dir, Settings settings, AccountsFile file);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const Settings& settings() const { return settings_; }
  const http::Context& http() const { return http_; }
  chain::RateGate& gate() { return gate_; }
  std::int64_t now() const { return settings_.clock ? settings_.clock() : chain::unix_now(); }

  // Kept equal to the `devMode` setting by the set-up and the settings command.
  void set_dev_mode(bool on) { dev_mode_.store(on); }
  bool dev_mode() const { return dev_mode_.load(); }

  // The record list under its short lock. `f` takes no other lock of the
  // store's: the two that go together have `with_file_and_missing`.
  template <class F>
  auto with_file(F&& f) {
    base::MutexLock lock(file_mutex_);
    return f(file_);
  }
  template <class F>
  auto with_missing(F&& f) {
    base::MutexLock lock(missing_mutex_);
    return f(missing_);
  }
  // Both, in their order.
  template <class F>
  auto with_file_and_missing(F&& f) {
    base::MutexLock file(file_mutex_);
    base::MutexLock missing(missing_mutex_);
    return f(file_, missing_);
  }
  template <class F>
  auto with_cache(F&& f) {
    return cache_.with(std::forward<F>(f));
  }

  // The account's refresh lock, made on first use and kept.
  std::shared_ptr<core::async::Mutex<int>> refresh_lock(const std::string& id);
  core::async::Mutex<int>& save_lock() { return save_lock_; }

  // The sign-in under way.
  struct Login {
    std::uint64_t task_id = 0;
    core::async::CancelToken cancel;
  };
  // Makes `login` the current one and cancels the one it replaces.
  void replace_login(Login login);
  // Cancels the current login, if any.
  void cancel_login();
  // Clears the current login when it is still `task_id`.
  void end_login(std::uint64_t task_id);

  // The token store, opened on first use (a store that can't be opened is a
  // memory store for the rest of the run).
  std::shared_ptr<SecretStore> store();

 private:
  const std::filesystem::path data_dir_;
  const Settings settings_;
  const http::Context http_;
  base::Mutex file_mutex_;
  AccountsFile file_ VARU_GUARDED_BY(file_mutex_);
  core::async::Mutex<int> save_lock_{0};
  base::Guarded<std::map<std::string, Secrets>> cache_;
  base::Mutex missing_mutex_ VARU_ACQUIRED_AFTER(file_mutex_);
  std::set<std::string> missing_ VARU_GUARDED_BY(missing_mutex_);
  base::Guarded<std::map<std::string, std::shared_ptr<core::async::Mutex<int>>>> refresh_locks_;
  chain::RateGate gate_;
  base::Guarded<std::optional<Login>> login_;
  std::atomic<bool> dev_mode_{false};
  std::once_flag store_once_;
  std::shared_ptr<SecretStore> store_;
};

// Reads `accounts.json` (a damaged one is set aside under a unique
// ".corrupt" name and the store starts empty) and makes the store.
core::Result<std::shared_ptr<Accounts>> load_file(const std::filesystem::path& data_dir, Settings settings);
core::Status save_file(Accounts& store);

std::optional<AccountRecord> find_account(Accounts& store, const std::string& id);
std::optional<std::string> active_id(Accounts& store);
void upsert_account(AccountsFile& file, AccountRecord record);
std::optional<AccountRecord> remove_account(AccountsFile& file, const std::string& id);

std::string offline_id(std::string_view name);

AccountsView view(Accounts& store);
std::optional<AccountInfo> account_info(Accounts& store, const std::string& id);
void publish(Accounts& store);

// Reads an account's tokens through the cache (none: the id joins the set
// of accounts without tokens).
core::Result<std::optional<Secrets>> cached_secrets(Accounts& store, const std::string& id);
void forget_keychain_when_unused(const std::shared_ptr<Accounts>& store);

core::Result<LaunchSession> ensure_fresh(Accounts& store, const std::string& id, std::int64_t margin);
// The launch's credentials: 72000 s asked first, then, after any failure but
// `auth_needs_login`, the cached token when it still has 600 s.
core::Result<LaunchSession> launch_session(Accounts& store, const std::string& id);
// The named account, else the active one (`auth_no_account` when none).
core::Result<LaunchSession> session_for_launch(Accounts& store, const std::optional<std::string>& id);

void background_refresh(Accounts& store, const std::string& id);
// The start-up pass (tokens of every Microsoft account, the active one
// refreshed), then the loop.
void startup_refresh(const std::shared_ptr<Accounts>& store, const core::async::CancelToken& stop);

// Removes an account with its cached tokens, its needs-sign-in mark and its
// stored tokens; the view after it.
core::Result<AccountsView> remove(const std::shared_ptr<Accounts>& store, const std::string& id);
core::Result<AccountInfo> add_offline(Accounts& store, std::string_view username);
core::Result<AccountsView> set_active(const std::shared_ptr<Accounts>& store, const std::string& id);

}  // namespace varu::auth::accounts
