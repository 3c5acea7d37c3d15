/*
 * Keeps the account records and turns one of them into the credentials of a game launch. A change
 * to the list is made in memory under the short file lock, written out by `save_file`, and then
 * sent to the listener by `publish`. A launch goes from `session_for_launch` through
 * `launch_session` to `ensure_fresh`, which holds the account's refresh lock while it reads the
 * tokens, renews them through the chain if they run out too soon and writes back what changed.
 * Background refreshes end in the same function, so they and launches take turns on one account.
 * Records go to `accounts.json` and tokens to the secret store, while the set of accounts without
 * tokens lives in memory only.
 */
#include "auth/accounts.h"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/check.h"
#include "auth/minecraft.h"
#include "auth/msa.h"
#include "auth/random.h"
#include "auth/secrets/file.h"
#include "auth/text.h"
#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/data_file.h"
#include "core/util/time.h"

namespace varu::auth::accounts {

namespace {

constexpr std::string_view kTarget = "varu_auth::accounts";
constexpr std::string_view kNeedsLogin = "Your Microsoft sign-in has expired. Sign in again.";

core::CoreError needs_login(std::string detail) {
  return core::CoreError::area("auth_needs_login", std::string(kNeedsLogin), {}, std::move(detail));
}

core::CoreError this_account_missing() { return core::CoreError::not_found("This account"); }

// Two lowercase digits for each byte and no dashes, so a 16-byte id gives 32 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A random version 4 UUID as 32 hex digits. `load_file` calls it when the file has no client id
// and then saves the result, so later runs keep the same one.
std::string new_client_id() {
  std::array<std::uint8_t, 16> b{};
  if (!random_bytes(b)) {
    // getrandom failing is near impossible; a time-seeded id still works as a
    // launcher-wide identifier.
    const auto t = core::now_unix_ms();
    // The remainder keeps the shift at 56 bits or less: bytes 0 to 7 take the time from its low
    // end up, and bytes 8 to 15 repeat them, so byte 9 equals byte 1.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(t >> ((i % 8) * 8));
  }
  // The version goes in the high half of byte 6: 0xff becomes 0x4f, so the hex text has a '4' at
  // index 12.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the UUID variant: 0xff becomes 0xbf, and the digit at
  // index 16 is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return hex(b);
}

// True when the active id is none or names a listed account.
bool active_is_listed(const AccountsFile& file) {
  return !file.active_id || std::any_of(file.accounts.begin(), file.accounts.end(),
                                        [&](const AccountRecord& r) { return r.id == *file.active_id; });
}

}  // namespace

// Members are initialised in the order of their declaration, so `settings_` is filled before
// `http_` takes its client and endpoints from it. The parameter `settings` has been moved from by
// then and must not be read there.
Accounts::Accounts(std::filesystem::path data_dir, Settings settings, AccountsFile file)
    : data_dir_(std::move(data_dir)),
      settings_(std::move(settings)),
      http_{settings_.client, settings_.endpoints, nullptr},
      file_(std::move(file)) {}

// Hands out a shared pointer so that the caller waits on the mutex after the map's own lock is
// released; waiting inside would block the refreshes of other accounts too. Slots are added but
// not erased, so callers with the same id share one mutex.
std::shared_ptr<core::async::Mutex<int>> Accounts::refresh_lock(const std::string& id) {
  return refresh_locks_.with([&](auto& locks) {
    auto& slot = locks[id];
    if (!slot) slot = std::make_shared<core::async::Mutex<int>>(0);
    return slot;
  });
}

// The new login is in place before the old one is cancelled. When the old task then calls
// `end_login` with its own id, it finds another id there and leaves the new login alone.
void Accounts::replace_login(Login login) {
  std::optional<Login> old = login_.exchange(std::move(login));
  if (old) old->cancel.cancel();
}

// Only signals the token; the entry stays until `end_login` or `replace_login` takes it away.
void Accounts::cancel_login() {
  login_.with([](std::optional<Login>& login) {
    if (login) login->cancel.cancel();
  });
}

// The id check covers a task that ends late: with task 5 current, `end_login(4)` does nothing.
void Accounts::end_login(std::uint64_t task_id) {
  login_.with([&](std::optional<Login>& login) {
    if (login && login->task_id == task_id) login.reset();
  });
}

// Callers that race for the first use wait in `call_once` until the store is open, then share the
// one handle. A null from either opener leads to the memory store, whose tokens last no longer
// than the process.
std::shared_ptr<SecretStore> Accounts::store() {
  std::call_once(store_once_, [this] {
    auto opened = settings_.open_store ? settings_.open_store(data_dir_) : open_secret_store(data_dir_);
    store_ = opened ? std::move(opened) : std::make_shared<MemoryStore>();
  });
  return store_;
}

// Fails when the read reports an error or when a needed first save fails; a damaged file is logged
// and treated as an empty one.
core::Result<std::shared_ptr<Accounts>> load_file(const std::filesystem::path& data_dir, Settings settings) {
  const auto path = data_dir / "accounts.json";
  auto read = VARU_TRY(core::read_data_file(
      path, kTarget, [](std::string_view bytes) { return read_accounts_file(bytes, "accounts.json"); },
      [&path](const core::CoreError& e) {
        core::log::warn(kTarget, "{} is damaged, starting with no accounts: {}", path.string(),
                        core::error_detail(e).value_or(""));
      }));
  AccountsFile contents = read ? std::move(*read) : AccountsFile{};
  bool changed = false;
  // An empty client id means a new or incomplete file. The new id has to reach the disk, or the
  // next start would make another.
  if (contents.client_id.empty()) {
    contents.client_id = new_client_id();
    changed = true;
  }
  // An active id that names nobody moves to the first account, or to none if the list is empty:
  // "gone" with the list [o1] becomes "o1". A file with accounts but no active id is left as it
  // is.
  if (!active_is_listed(contents)) {
    contents.active_id = contents.accounts.empty() ? std::nullopt : std::optional(contents.accounts.front().id);
    changed = true;
  }
  auto store = std::make_shared<Accounts>(data_dir, std::move(settings), std::move(contents));
  if (changed) VARU_TRY_VOID(save_file(*store));
  return store;
}

// Writes the whole list as it stands once the save lock is held. The text must be made under that
// lock: otherwise two saves could take their text in one order and write it in the other, leaving
// the older state on disk. The file lock covers only the making of the text, not the write. On
// failure the change stays in memory.
core::Status save_file(Accounts& store) {
  auto guard = store.save_lock().lock(core::async::Until::forever());
  auto text = VARU_TRY(store.with_file([](AccountsFile& f) {
    // The load mends a file whose active id names no account; every change
    // after it keeps the id listed.
    VARU_DCHECK(active_is_listed(f));
    return write_accounts_file(f);
  }));
  return core::write_atomic(store.data_dir() / "accounts.json", text);
}

// Returns a copy, which stays usable after the lock is released but may be out of date by then.
std::optional<AccountRecord> find_account(Accounts& store, const std::string& id) {
  return store.with_file([&](AccountsFile& f) -> std::optional<AccountRecord> {
    for (const auto& r : f.accounts)
      if (r.id == id) return r;
    return std::nullopt;
  });
}

std::optional<std::string> active_id(Accounts& store) {
  return store.with_file([](AccountsFile& f) { return f.active_id; });
}

// Replaces the record with the same id in its place in the list, or appends a new one. Only
// `added_at` survives from the old record; the other fields come from the new one. It takes no
// lock itself, so a caller working on the store's list runs it inside `with_file`.
void upsert_account(AccountsFile& file, AccountRecord record) {
  for (auto& r : file.accounts) {
    if (r.id != record.id) continue;
    record.added_at = r.added_at;
    r = std::move(record);
    return;
  }
  file.accounts.push_back(std::move(record));
}

// Takes a record out and returns it, or nothing for an unknown id. If it was the active one, the
// account that moves into its position becomes active, or the new last one if there is none: from
// [a, b, c], removing b at index 1 picks c, and removing c at index 2 picks index min(2, 1), which
// is b.
std::optional<AccountRecord> remove_account(AccountsFile& file, const std::string& id) {
  auto it = std::find_if(file.accounts.begin(), file.accounts.end(), [&](const AccountRecord& r) { return r.id == id; });
  if (it == file.accounts.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - file.accounts.begin());
  // Moved out before the erase, which shifts the later records over this slot.
  AccountRecord removed = std::move(*it);
  file.accounts.erase(it);
  if (file.active_id == id) {
    if (file.accounts.empty())
      file.active_id.reset();
    else
      file.active_id = file.accounts[std::min(index, file.accounts.size() - 1)].id;
  }
  return removed;
}

namespace {

// A version 3 UUID from the MD5 of the prefix and the name, the way Minecraft derives ids for
// offline players. The same name gives the same id on each call, and case counts: "Steve" and
// "steve" are two accounts. An MD5 digest is 16 bytes and fills the array exactly.
std::array<std::uint8_t, 16> offline_uuid(std::string_view name) {
  const std::string text = "OfflinePlayer:" + std::string(name);
  std::array<std::uint8_t, 16> out{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_md5(), nullptr);
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x30);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3f) | 0x80);
  return out;
}

}  // namespace

std::string offline_id(std::string_view name) { return hex(offline_uuid(name)); }

namespace {

// The gate for offline accounts, asked both when one is added and at each launch of one, so
// turning dev mode off also stops accounts that are already listed.
core::Status check_offline_allowed(Accounts& store) {
  if (!store.dev_mode())
    return core::fail(core::CoreError::area(
        "auth_offline_disabled",
        "Offline accounts need dev mode, which you turn on in Settings under Developer, and a signed-in Microsoft account."));
  // One ready Microsoft account is enough. An account enters `missing` only after a lookup found
  // no tokens, so one whose tokens haven't been read yet still counts.
  const bool usable = store.with_file_and_missing([&](AccountsFile& f, std::set<std::string>& missing) {
    return std::any_of(f.accounts.begin(), f.accounts.end(), [&](const AccountRecord& r) {
      return r.kind == AccountKind::Microsoft && r.status == AccountStatus::Ready && !missing.contains(r.id);
    });
  });
  if (!usable)
    return core::fail(core::CoreError::area("auth_offline_disabled",
                                            "Offline accounts need a signed-in Microsoft account. Sign in with one first."));
  return {};
}

}  // namespace

// Holds both locks for the whole copy, so the records and their needs-sign-in marks belong to the
// same moment.
AccountsView view(Accounts& store) {
  return store.with_file_and_missing([&](AccountsFile& f, std::set<std::string>& missing) {
    AccountsView v;
    for (const auto& r : f.accounts) v.accounts.push_back(auth::account_info(r, missing));
    v.active_id = f.active_id;
    return v;
  });
}

std::optional<AccountInfo> account_info(Accounts& store, const std::string& id) {
  return store.with_file_and_missing(
      [&](AccountsFile& f, std::set<std::string>& missing) -> std::optional<AccountInfo> {
        for (const auto& r : f.accounts)
          if (r.id == id) return auth::account_info(r, missing);
        return std::nullopt;
      });
}

// The view is complete and its locks are released before `notify` runs, so the listener may call
// back into the store. Exceptions derived from `std::exception` end in the log, whether from the
// conversion or the listener, and don't undo the change that was just made.
void publish(Accounts& store) {
  if (!store.settings().notify) return;
  try {
    store.settings().notify(accounts_view_json(view(store)));
  } catch (const std::exception& e) {
    core::log::warn(kTarget, "accounts state didn't serialize: {}", e.what());
  }
}

// Three results matter to callers: an error if the token store couldn't be read, an empty optional
// if it holds nothing for the id, or a copy of the tokens. An error leaves the mark in `missing`
// as it was. An empty result isn't cached, so the next call asks the store again.
core::Result<std::optional<Secrets>> cached_secrets(Accounts& store, const std::string& id) {
  if (auto hit = store.with_cache([&](std::map<std::string, Secrets>& c) -> std::optional<Secrets> {
        auto it = c.find(id);
        if (it == c.end()) return std::nullopt;
        return it->second;
      }))
    return std::optional<Secrets>(std::move(*hit));
  auto loaded = VARU_TRY(load_secrets(store.store(), id));
  if (!loaded) {
    // This mark lets the view ask for a sign-in without changing the status saved in the file.
    store.with_missing([&](std::set<std::string>& m) { m.insert(id); });
    return std::optional<Secrets>();
  }
  store.with_cache([&](std::map<std::string, Secrets>& c) { c.insert_or_assign(id, *loaded); });
  store.with_missing([&](std::set<std::string>& m) { m.erase(id); });
  return loaded;
}

// Once no Microsoft account is left, drops the token store's key, on another thread so the caller
// doesn't wait for the store.
void forget_keychain_when_unused(const std::shared_ptr<Accounts>& store) {
  const bool any_microsoft = store->with_file([](AccountsFile& f) {
    return std::any_of(f.accounts.begin(), f.accounts.end(),
                       [](const AccountRecord& r) { return r.kind == AccountKind::Microsoft; });
  });
  if (any_microsoft) return;
  // The task is detached, so it captures the shared pointer to keep the store alive until it ends.
  core::async::spawn_blocking([store] {
    auto secret_store = store->store();
    // A lambda of its own lets the failed load return early; the key is then kept and the error
    // logged.
    auto done = [&secret_store]() -> core::Status {
      // The online account keeps its own sign-in in the same store.
      auto online = VARU_TRY(secret_store->load("varu-account"));
      if (online) return {};
      return secret_store->forget_key();
    }();
    if (!done) core::log::warn(kTarget, "couldn't clear the keychain: {}", core::error_detail(done.error()).value_or(""));
  }).detach();  // one clear of the unused keychain, then ends
}

namespace {

// Builds the session from the caller's copies, not from the list, so a name renewed by the profile
// has to be in `record` before this call.
LaunchSession session_from_tokens(Accounts& store, const AccountRecord& record, const Secrets& secrets) {
  LaunchSession s;
  s.username = record.username;
  s.uuid = record.id;
  if (secrets.minecraft) s.access_token = secrets.minecraft->token;
  s.xuid = record.xuid.value_or("");
  s.client_id = store.with_file([](AccountsFile& f) { return f.client_id; });
  s.user_type = "msa";
  return s;
}

// Needs neither tokens nor a refresh lock. The "0" fills the token field, and `xuid` stays empty.
core::Result<LaunchSession> offline_session(Accounts& store, const AccountRecord& record) {
  VARU_TRY_VOID(check_offline_allowed(store));
  LaunchSession s;
  s.username = record.username;
  s.uuid = record.id;
  s.access_token = SecretText(std::string_view("0"));
  s.client_id = store.with_file([](AccountsFile& f) { return f.client_id; });
  s.user_type = "legacy";
  return s;
}

void warn_save(const core::Status& saved, std::string_view what) {
  if (!saved) core::log::warn(kTarget, "couldn't save {}: {}", what, core::error_detail(saved.error()).value_or(""));
}

// Writes the tokens back when any slot changed.
void keep_tokens(Accounts& store, const std::string& id, const Secrets& before, const Secrets& after) {
  if (before == after) return;
  // The cache is updated first, so this run goes on with the renewed tokens even if the store
  // can't save them.
  store.with_cache([&](std::map<std::string, Secrets>& c) { c.insert_or_assign(id, after); });
  if (auto saved = save_secrets(store.store(), id, after); !saved)
    core::log::warn(kTarget, "couldn't save renewed tokens: {}", core::error_detail(saved.error()).value_or(""));
}

}  // namespace

// Credentials whose Minecraft token has at least `margin` seconds left, renewed if need be. With
// the network down, an older token may be returned instead. Offline accounts leave before the
// refresh lock, since they have nothing to renew.
core::Result<LaunchSession> ensure_fresh(Accounts& store, const std::string& id, std::int64_t margin) {
  auto first = find_account(store, id);
  if (!first) return core::fail(this_account_missing());
  if (first->kind == AccountKind::Offline) return offline_session(store, *first);

  auto lock = store.refresh_lock(id);
  auto guard = lock->lock(core::async::Until::forever());
  // Read again because the wait may have been long: another caller may have removed the account or
  // marked it refused. The tokens are also read only now, so a second launch finds what the first
  // one renewed and skips the chain.
  auto record = find_account(store, id);
  if (!record) return core::fail(this_account_missing());

  auto loaded = VARU_TRY(cached_secrets(store, id));
  if (!loaded) {
    // `cached_secrets` has just marked the id as missing, so listeners need the new view.
    publish(store);
    return core::fail(needs_login("no stored tokens for this account"));
  }
  // Stops before any request. The chain isn't tried again for this account until its record is
  // ready again.
  if (record->status == AccountStatus::NeedsReauth) return core::fail(needs_login("the last refresh was refused"));

  Secrets tokens = std::move(*loaded);
  const Secrets before = tokens;
  const std::int64_t now = store.now();
  // Starts as a success with nothing renewed, which is what the code below sees when the chain is
  // skipped.
  core::Result<chain::ChainOutcome> outcome = chain::ChainOutcome{};
  // Exactly `margin` seconds left still counts as fresh: 72000 passes for a margin of 72000, and
  // 71999 starts the chain. So does having no Minecraft token.
  if (!(tokens.minecraft && tokens.minecraft->expires_at - now >= margin)) {
    auto client_id = msa::check_client_id(store.settings().endpoints);
    if (!client_id) return core::fail(std::move(client_id).error());
    chain::ChainContext ctx;
    ctx.http = &store.http();
    ctx.client_id = *client_id;
    ctx.gate = &store.gate();
    ctx.store = store.store();
    ctx.account_id = id;
    ctx.now = [&store] { return store.now(); };
    // The chain renews `tokens` in place. The last argument is true only while the record has no
    // xuid.
    outcome = chain::refresh(ctx, tokens, margin, !record->xuid);
  }
  // Comes before the check of the outcome, so tokens replaced by a chain that failed at a later
  // step are kept too.
  keep_tokens(store, id, before, tokens);

  if (!outcome) {
    const auto& e = outcome.error();
    const auto* net = e.get<core::NetworkError>();
    // A network error without a status means that no HTTP answer came. The cached token is then
    // used whatever its expiry; a 503 has a status and is returned as an error below.
    if (net && !net->status && tokens.minecraft && record->status == AccountStatus::Ready) {
      core::log::warn(kTarget, "network down, launching with the cached Minecraft token");
      return session_from_tokens(store, *record, tokens);
    }
    if (core::error_code(e) == "auth_needs_login") {
      // `changed` is true only for the call that sets the mark, so a refusal is saved and
      // published once. A failed save is just logged, and the caller still gets the refusal
      // itself.
      const bool changed = store.with_file([&](AccountsFile& f) {
        for (auto& r : f.accounts)
          if (r.id == id && r.status != AccountStatus::NeedsReauth) {
            r.status = AccountStatus::NeedsReauth;
            return true;
          }
        return false;
      });
      if (changed) {
        warn_save(save_file(store), "accounts.json");
        publish(store);
      }
    }
    return core::fail(e);
  }

  bool changed = false;
  if (outcome->xuid) {
    record->xuid = outcome->xuid;
    changed = true;
  }
  if (outcome->gamertag) {
    record->gamertag = outcome->gamertag;
    changed = true;
  }
  // The profile is read only with a newly renewed token. If that fails it is logged and the launch
  // goes on with the name and skin already on record.
  if (outcome->renewed && tokens.minecraft) {
    auto profile = minecraft::read_profile(store.http(), tokens.minecraft->token.view());
    if (auto* p = std::get_if<minecraft::Profile>(&profile)) {
      // Ids are compared so that a profile with another id can't overwrite this record's name and
      // skin.
      if (base::equal_ignoring_ascii_case(p->id, record->id)) minecraft::profile_skin(*record, *p);
      changed = true;
    } else if (std::holds_alternative<minecraft::NoProfile>(profile)) {
      changed = true;
    } else {
      core::log::info(kTarget, "couldn't read the profile: {}",
                      core::error_detail(std::get<core::CoreError>(profile)).value_or(""));
    }
  }
  if (changed) {
    store.with_file([&](AccountsFile& f) {
      // Only a record still listed is put back: a removal meanwhile stands.
      for (const auto& r : f.accounts)
        if (r.id == id) {
          upsert_account(f, *record);
          return;
        }
    });
    // A failed save does fail this call, but the renewed tokens were stored above and the next
    // call can use them.
    VARU_TRY_VOID(save_file(store));
    publish(store);
  }
  // The token was fresh enough, or the chain renewed it.
  VARU_DCHECK(tokens.minecraft.has_value());
  return session_from_tokens(store, *record, tokens);
}

// Asks for 20 hours first, so that a token lasts through a long session, and settles for ten
// minutes if the renewal fails. With 7200 s left and the sign-in service answering 503, the first
// call fails, 7200 is at least 600, and the second call returns the cached token without running
// the chain.
core::Result<LaunchSession> launch_session(Accounts& store, const std::string& id) {
  auto session = ensure_fresh(store, id, 72000);
  if (!session) {
    const std::string code = core::error_code(session.error());
    if (code == "auth_needs_login") return session;
    auto cached = cached_secrets(store, id);
    if (cached && *cached && (*cached)->minecraft && (*cached)->minecraft->expires_at - store.now() >= 600) {
      core::log::info(kTarget, "launch refresh failed [{}], launching on the cached token", code);
      // Goes through `ensure_fresh` again instead of using `cached` directly, so the refresh lock,
      // the record and its status are checked once more.
      session = ensure_fresh(store, id, 600);
      if (!session) return session;
    } else {
      return session;
    }
  }
  const std::string now = core::now_rfc3339();
  // Reached only with a session in hand. A failed save of the time of use is logged and doesn't
  // stop the launch.
  store.with_file([&](AccountsFile& f) {
    for (auto& r : f.accounts)
      if (r.id == id) r.last_used_at = now;
  });
  warn_save(save_file(store), "accounts.json");
  return session;
}

// A given id isn't checked here; an unknown one comes back from `ensure_fresh` as not found.
core::Result<LaunchSession> session_for_launch(Accounts& store, const std::optional<std::string>& id) {
  std::optional<std::string> chosen = id ? id : active_id(store);
  if (!chosen) return core::fail(core::CoreError::area("auth_no_account", "Add an account to play."));
  return launch_session(store, *chosen);
}

// Failures are only logged here, but a refused refresh has already marked the account inside
// `ensure_fresh`.
void background_refresh(Accounts& store, const std::string& id) {
  auto record = find_account(store, id);
  if (!record || record->kind == AccountKind::Offline) return;
  auto r = ensure_fresh(store, id, 72000);
  if (!r)
    core::log::info(kTarget, "background refresh failed [{}]: {}", core::error_code(r.error()),
                    core::error_detail(r.error()).value_or(""));
}

namespace {

// Starts a background refresh of one account and returns at once.
void spawn_refresh(const std::shared_ptr<Accounts>& store, std::string id) {
  // Shared pointer and id are captured by value, since the caller may be gone before the task
  // runs.
  core::async::spawn_blocking([store, id = std::move(id)] { background_refresh(*store, id); }).detach();  // one refresh
}

// Once at once, then every 1800 s, a background refresh of the active
// account; ends when `stop` is cancelled.
void background_refresh_loop(const std::shared_ptr<Accounts>& store, const core::async::CancelToken& stop) {
  core::async::Interval interval(core::async::Clock::now(), std::chrono::seconds(1800));
  while (interval.tick(stop)) {
    // Read anew at each tick, so the loop follows a change of the active account.
    if (auto id = active_id(*store)) background_refresh(*store, *id);
  }
}

}  // namespace

// Returns only when `stop` is cancelled, so it needs a thread of its own. Reading the tokens of
// all Microsoft accounts first finds those that need a sign-in before anyone tries to launch them.
void startup_refresh(const std::shared_ptr<Accounts>& store, const core::async::CancelToken& stop) {
  const auto ids = store->with_file([](AccountsFile& f) {
    std::vector<std::string> out;
    for (const auto& r : f.accounts)
      if (r.kind == AccountKind::Microsoft) out.push_back(r.id);
    return out;
  });
  if (!ids.empty()) {
    // Collected over the whole pass so that listeners get one view and not one for each account.
    bool missing = false;
    for (const auto& id : ids) {
      auto r = cached_secrets(*store, id);
      if (!r)
        core::log::warn(kTarget, "couldn't read an account's tokens: {}", core::error_detail(r.error()).value_or(""));
      else if (!*r)
        missing = true;
    }
    if (missing) publish(*store);
    if (auto id = active_id(*store)) background_refresh(*store, *id);
  }
  // The loop runs in every run: an account signed in later is kept fresh too.
  background_refresh_loop(store, stop);
}

// The record goes first and the tokens after the save: if the save fails, the function returns
// with the stored tokens untouched. A failure to delete the tokens is logged, and the removal
// still counts.
core::Result<AccountsView> remove(const std::shared_ptr<Accounts>& store, const std::string& id) {
  auto removed = store->with_file([&](AccountsFile& f) { return remove_account(f, id); });
  if (!removed) return core::fail(this_account_missing());
  VARU_TRY_VOID(save_file(*store));
  if (removed->kind == AccountKind::Microsoft) {
    // The refresh lock stays: a refresh that still holds it must not race a
    // new chain for the same id.
    store->with_cache([&](std::map<std::string, Secrets>& c) { c.erase(id); });
    store->with_missing([&](std::set<std::string>& m) { m.erase(id); });
    if (auto gone = remove_secrets(store->store(), id); !gone)
      core::log::warn(kTarget, "couldn't delete the tokens of a removed account: {}",
                      core::error_detail(gone.error()).value_or(""));
    forget_keychain_when_unused(store);
  }
  publish(*store);
  return view(*store);
}

// Adds the account and makes it active. The name is trimmed, so "  Steve " is stored as "Steve";
// since only ASCII is allowed, its size in bytes is its length in characters. Adding a name again
// updates the same record, as the id depends on the name alone.
core::Result<AccountInfo> add_offline(Accounts& store, std::string_view username) {
  VARU_TRY_VOID(check_offline_allowed(store));
  const std::string_view name = core::security::trim_unicode(username);
  bool ok = name.size() >= 3 && name.size() <= 16;
  for (const char c : name)
    if (!(base::is_ascii_alnum(c) || c == '_')) ok = false;
  if (!ok) return core::fail(core::CoreError::invalid_input("Use 3 to 16 letters, digits or underscores."));
  AccountRecord r;
  r.id = offline_id(name);
  r.kind = AccountKind::Offline;
  r.username = std::string(name);
  r.added_at = core::now_rfc3339();
  r.status = AccountStatus::Ready;
  // Copied now because `r` is moved into the list below.
  const std::string id = r.id;
  // Record and active id change under one lock, so no reader or save sees an active id without its
  // record.
  store.with_file([&](AccountsFile& f) {
    upsert_account(f, std::move(r));
    f.active_id = id;
  });
  VARU_TRY_VOID(save_file(store));
  publish(store);
  // Empty only if the account was removed after the lock was released.
  auto info = account_info(store, id);
  if (!info) return core::fail(this_account_missing());
  return *info;
}

// The lookup and the change share one lock, so the id can't be removed in between. The refresh
// runs on another thread, and the returned view doesn't wait for it.
core::Result<AccountsView> set_active(const std::shared_ptr<Accounts>& store, const std::string& id) {
  const bool found = store->with_file([&](AccountsFile& f) {
    for (const auto& r : f.accounts)
      if (r.id == id) {
        f.active_id = id;
        return true;
      }
    return false;
  });
  if (!found) return core::fail(this_account_missing());
  VARU_TRY_VOID(save_file(*store));
  publish(*store);
  spawn_refresh(store, id);
  return view(*store);
}

}  // namespace varu::auth::accounts
