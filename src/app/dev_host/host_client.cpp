/*
 * Finds, starts, replaces and calls the dev host on behalf of a shared HostClient. A call first
 * gets a handle from ensure_host_started, which uses the slot, then the host named by the info
 * file, then a newly spawned process. The call itself runs on a copy of the handle after the
 * slot's lock is released, so a slow call doesn't hold up others. A failure that means the host is
 * gone empties the slot, and a disproved host's record goes to a short list that later lookups
 * skip. That list has its own mutex, apart from the slot's.
 */
#include "app/dev_host/host_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/async/wait.h"
#include "core/http/factories.h"
#include "core/http/status_class.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "dev/process/server_files.h"

namespace varu::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib::dev_host";
constexpr std::size_t kLogTailLines = 20;

// An error that isn't an AreaError carries no code and matches nothing.
bool has_code(const core::CoreError& e, std::string_view code) {
  const auto* area = e.get<core::AreaError>();
  return area && area->said.code == code;
}

// Asks a host of another protocol to stop, its servers left running, and
// waits for its process to end (or for the wait to pass).
void replace_host(const HostClient& client, const HostHandle& old) {
  core::log::info(kTarget, "the dev host speaks protocol {}, this launcher {}: replacing it", old.info.protocol,
                  dev::kHostProtocol);
  // A failed request is only logged: the old host may be gone already, and the wait below settles
  // it either way.
  core::log_if_failed(call_host(old, "dev_host_shutdown", nlohmann::ordered_json{{"stopServers", false}}), kTarget,
                      "asking the old dev host to stop");
  // Taken after the shutdown call, so the time that call needed doesn't shorten the wait. With the
  // defaults, 15 s at 100 ms a nap, the loop looks at most about 150 times.
  const auto deadline = core::async::deadline_after(client.waits().old_host_exit);
  while (dev::pid_alive(old.info.pid) && core::async::Clock::now() < deadline) {
    core::ignore(core::async::sleep_for(client.waits().poll), "an uncancellable nap: the loop keeps its own deadline");
  }
}

// The live host `host.json` names, unless the client found it disproved.
std::optional<HostHandle> look_for_host(const HostClient& client) {
  return read_host_info(client.dev_folder(), client.port_check(), client.disproved());
}

// Empties the slot; a disproved host in it is remembered.
void empty_slot(HostClient& client, std::optional<HostHandle>& slot) {
  // The record must be passed on before the reset, which destroys the handle that holds it.
  if (slot && slot->disproved()) client.disprove(slot->info);
  slot.reset();
}

// Naps before each look, since a host just spawned needs time to write its file. A live host of
// another protocol doesn't end the wait, as the file may still name the old one. The deadline is
// checked only between looks, and a look may spend 3 s on its request, so the wait can run over by
// about that much.
core::Result<HostHandle> wait_for_new_host(const HostClient& client) {
  const auto deadline = core::async::deadline_after(client.waits().start);
  while (core::async::Clock::now() < deadline) {
    core::ignore(core::async::sleep_for(client.waits().poll), "an uncancellable nap: the loop keeps its own deadline");
    auto found = look_for_host(client);
    if (found && found->info.protocol == dev::kHostProtocol) return std::move(*found);
  }
  const fs::path log = host_log_path(client.dev_folder());
  return core::fail(core::CoreError::area("dev_host_failed", "The dev host didn't start.", {},
                                          log.string() + ":\n" + host_log_tail(log, kLogTailLines)));
}

}  // namespace

std::shared_ptr<HostClient> new_host_client(fs::path dev_folder, HostLaunch launch, HostWaits waits,
                                            HostPortCheck port_check) {
  return std::make_shared<HostClient>(std::move(dev_folder), std::move(launch), waits, std::move(port_check));
}

void HostClient::disprove(const dev::HostInfo& info) {
  base::MutexLock lock(disproved_mutex_);
  // A record already listed is not added again, so repeats neither log twice nor push out other
  // hosts. At 8 records the front one, the oldest, makes room for the ninth.
  if (std::find(disproved_.begin(), disproved_.end(), info) != disproved_.end()) return;
  core::log::info(kTarget, "the dev host at {} (pid {}) is gone: no further call goes there", info.url, info.pid);
  if (disproved_.size() >= kDisprovedKept) disproved_.erase(disproved_.begin());
  disproved_.push_back(info);
}

std::vector<dev::HostInfo> HostClient::disproved() const {
  base::MutexLock lock(disproved_mutex_);
  // Returns a copy made under the lock, so the caller can go through it while other threads add to
  // the list.
  return disproved_;
}

std::optional<HostHandle> read_host_info(const fs::path& dev_folder, const HostPortCheck& port_check,
                                         const std::vector<dev::HostInfo>& disproved) {
  auto text = core::read_whole_file(dev::host_info_path(dev_folder));
  if (!text) return std::nullopt;
  auto file = dev::parse_host_info(*text);
  if (!file) return std::nullopt;
  // The protocol is left out of the comparison: a handle's protocol is replaced by the live answer
  // below, so a disproved record may differ from the file in that field alone.
  for (const auto& gone : disproved)
    if (gone.url == file->url && gone.token == file->token && gone.pid == file->pid) return std::nullopt;
  // The token goes only to this user's host, on the loopback address.
  const auto port = core::loopback_url_port(file->url);
  if (!port) return std::nullopt;
  // Only Ours goes on to the request that carries the token. A port of another process or without
  // a listener is what an outdated file leaves behind, so those return without a log line.
  switch (port_check(*port, static_cast<pid_t>(file->pid))) {
    case core::PortOwner::Ours: break;
    case core::PortOwner::OtherUser:
      core::log::warn(kTarget, "The dev host's port belongs to another user. ({})", file->url);
      return std::nullopt;
    case core::PortOwner::OtherProcess:
    case core::PortOwner::NoListener: return std::nullopt;
  }

  HostHandle host{std::move(*file), core::loopback_http_client()};
  core::HttpRequest request;
  request.url = host.info.url + "/api/info";
  request.headers = {{"Authorization", host_authorization(host.info)}};
  request.timeout = std::chrono::seconds(3);
  auto answer = host.http.fetch(request);
  // Who answered is checked before the status, and both before the body is parsed.
  if (!answer || !answered_by_host(*answer, host.info) || !core::is_success_status(answer->status)) return std::nullopt;
  auto live = dev::parse_host_info(answer->body);
  if (!live || live->pid != host.info.pid) return std::nullopt;
  // The running host's word replaces the file's, and it is this value that callers compare with
  // dev::kHostProtocol.
  host.info.protocol = live->protocol;
  return host;
}

core::Result<HostHandle> ensure_host_started(HostClient& client) {
  auto slot = client.slot().lock(core::async::Until::forever());
  if (!slot) return core::fail(core::CoreError::cancelled());
  // `slot` holds the lock's guard, `**slot` is the optional inside it and `***slot` the handle.
  // The handle is returned as a copy, so it stays usable after the lock is released. This path
  // sends no request.
  if (**slot && !(**slot)->disproved()) return ***slot;
  empty_slot(client, **slot);

  if (auto found = look_for_host(client)) {
    if (found->info.protocol == dev::kHostProtocol) {
      **slot = *found;
      return std::move(*found);
    }
    replace_host(client, *found);
  }
  // On failure the function returns here with the slot still empty, so the next caller starts
  // over.
  VARU_TRY_VOID(spawn_host_process(client.dev_folder(), client.launch()));
  auto started = VARU_TRY(wait_for_new_host(client));
  **slot = started;
  return started;
}

// Unlike ensure_host_started, it leaves a host of another protocol running and reports a cancelled
// lock as no host.
std::optional<HostHandle> find_running_host(HostClient& client) {
  auto slot = client.slot().lock(core::async::Until::forever());
  if (!slot) return std::nullopt;
  if (**slot && !(**slot)->disproved()) return ***slot;
  empty_slot(client, **slot);
  auto found = look_for_host(client);
  if (!found || found->info.protocol != dev::kHostProtocol) return std::nullopt;
  **slot = *found;
  return found;
}

void forget_host(HostClient& client) {
  auto slot = client.slot().lock(core::async::Until::forever());
  if (slot) empty_slot(client, **slot);
}

namespace {

// One call by `call` (`call_host` or `call_host_text`) with the retry rules
// of `call_host_method`.
template <class T>
core::Result<T> call_with_retry(HostClient& client, std::string_view method, const nlohmann::ordered_json& params,
                                core::Result<T> (*call)(const HostHandle&, std::string_view,
                                                        const nlohmann::ordered_json&)) {
  // Takes and releases the slot's lock; the call below runs without it.
  const HostHandle host = VARU_TRY(ensure_host_started(client));
  auto outcome = call(host, method, params);
  if (outcome) return outcome;
  // This code means the host didn't take the call, so sending it again can't do the work twice.
  // The second outcome is returned whatever it is, which limits a method to two attempts.
  if (has_code(outcome.error(), "dev_host_unreachable")) {
    forget_host(client);
    const HostHandle again = VARU_TRY(ensure_host_started(client));
    return call(again, method, params);
  }
  // A call that was out when the host broke off or stopped isn't sent
  // again: the host may have done it, or half of it.
  if (has_code(outcome.error(), "dev_host_lost") || has_code(outcome.error(), "dev_host_stopped")) forget_host(client);
  // Other failures, such as dev_host_refused or a code from the host itself, leave the slot as it
  // was, since the host did answer.
  return outcome;
}

}  // namespace

core::Result<nlohmann::ordered_json> call_host_method(HostClient& client, std::string_view method,
                                                      const nlohmann::ordered_json& params) {
  // The result type is spelled out and has to match the function passed, here call_host, which
  // returns the parsed value.
  return call_with_retry<nlohmann::ordered_json>(client, method, params, call_host);
}

core::Result<std::string> call_host_method_text(HostClient& client, std::string_view method,
                                                const nlohmann::ordered_json& params) {
  return call_with_retry<std::string>(client, method, params, call_host_text);
}

}  // namespace varu::app
