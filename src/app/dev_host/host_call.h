// One call of a dev host method over the host's loopback API: the request
// (POST "<url>/api/call" with the bearer token and the body
// {"method": …, "params": …}) and the reading of its answer
// ({"ok": true, "result": …} or {"error": {…}, "ok": false}).
//
// Failures are coded errors with empty params:
//   dev_host_unreachable  "The dev host doesn't answer."    no connection could be made, the host's process
//                                                           has ended, or the answer isn't the host's
//   dev_host_lost         "The dev host doesn't answer."    the exchange broke before the status line
//   dev_host_refused      "The dev host refused the call."  a status outside 200..299 ("401 Unauthorized")
//   dev_host_lost         "The dev host's answer was cut."  the body broke off or isn't JSON
//   dev_host_stopped      "The dev host stopped before it answered."
//                                                           the host's process ended while the call was
//                                                           out (what it had begun may be half done): the
//                                                           call ends at once, and nothing it sent
//                                                           afterwards, nor anything at its address, is
//                                                           taken for its answer
//   the host's own code, or dev_host_error "The dev host failed.", for an answer whose `ok` isn't true
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/guarded.h"
#include "base/unique_fd.h"
#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/http/client.h"
#include "dev/host/host_info.h"

namespace varu::app {

// Whether a host's process still runs, without reading /proc for each
// call: the first look opens a pidfd of the pid (pidfd_open), and each look
// after it is one poll with no wait, readable once the process has ended (a
// zombie too). The held descriptor stays with the process it was opened
// for, so a pid the system has given to another process since doesn't pass
// for the host. Where no pidfd can be had (an old kernel, no descriptors
// left), each look reads the process's stat file. Safe from any thread.
//
// The calls that are out while the process ends learn it at once: from the
// first `end_token`, one thread of the watch waits on the pidfd and cancels
// the token when the process ends (or stops when the watch goes).
class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  bool running(std::uint32_t pid) const;
  // A token cancelled once the process `pid` ends (already cancelled when it
  // has); none where no pidfd can be had.
  std::optional<core::async::CancelToken> end_token(std::uint32_t pid) const;
  // Whether the process `pid` has ended, or ends within `wait`.
  bool ends_within(std::uint32_t pid, std::chrono::milliseconds wait) const;

 private:
  struct Watch {
    std::optional<std::uint32_t> pid;  // the pid last looked at
    base::UniqueFd fd;                 // its pidfd, when one was had
    bool ended = false;                // it had ended when last looked at
    std::optional<core::async::CancelToken> end;  // cancelled when it ends
    base::UniqueFd wake;                          // ends the waiting thread early
    std::jthread waiter;                          // waits on a copy of the pidfd
  };
  static void open_watch(Watch& w, std::uint32_t pid);
  static void stop_waiter(Watch& w);
  mutable base::Guarded<Watch> watch_;
};

// A host that answered: its record (with the protocol it answered live) and
// the client made for it (no proxy, 2 s to connect, no overall time-out, so
// a call waits as long as the method takes). Copies share the client.
//
// The record's port may be taken by another program once the host has
// gone, so before each request the host's process must still run, and an
// answer counts as the host's only when its `Varu-Host-Pid` names the
// record's pid. Once either fails the handle is disproved, it and its
// copies send nothing more, and the failure is `dev_host_unreachable`.
struct HostHandle {
  dev::HostInfo info;
  core::HttpClient http;
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  // The host's process, watched for the handle and its copies.
  std::shared_ptr<HostProcess> process = std::make_shared<HostProcess>();

  bool disproved() const { return gone->load(); }
};

// Whether an answer's head names the host of `info` (see `HostHandle`).
bool answered_by_host(const core::HttpHead& head, const dev::HostInfo& info);

// Checks made before a request goes to the host: none when it may go, else
// the `dev_host_unreachable` failure (the handle then disproved).
std::optional<core::CoreError> check_before_sending(const HostHandle& host);
// The failure of an answer that isn't the host's (the handle then disproved).
core::CoreError not_the_host(const HostHandle& host);

// The header value "Bearer <token>" of the host's requests.
std::string host_authorization(const dev::HostInfo& info);

// "<status> <reason phrase>", or "<status> <unknown status code>".
std::string status_detail(std::uint16_t status);

// How long a call whose exchange broke waits to see whether the host's
// process is ending: its sockets close a moment before its end is seen.
inline constexpr std::chrono::milliseconds kHostEndWait{1000};

// One call, never repeated: the answer's `result` (null when it has none) or
// the failure above.
core::Result<nlohmann::ordered_json> call_host(const HostHandle& host, std::string_view method,
                                               const nlohmann::ordered_json& params);

// As `call_host`, the `result` as compact JSON text, byte for byte as its
// value's `dump()` writes it ("null" when it has none), written once from
// the answer.
core::Result<std::string> call_host_text(const HostHandle& host, std::string_view method,
                                         const nlohmann::ordered_json& params);

}  // namespace varu::app
