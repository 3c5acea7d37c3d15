// The application's client of the dev host, `HostClient`: one per
// application (the managed state `dev`), shared by every dev command. It
// finds a running host of this launcher's protocol through `host.json` and a
// live check of the host's info route, starts one when none answers,
// replaces a host of another protocol (asked to shut down with its servers
// left running), and keeps the host it found in its slot until a call finds
// the host gone.
//
// A host whose handle was disproved (its process ended, or another program
// answered at its address, see `HostHandle`) is remembered: a `host.json`
// that still names it is taken as no host, so its token goes there no more.
//
// The slot sits behind an async lock that `ensure_host_started` holds from
// start to end (up to the old host's exit wait and the new host's start
// wait), so callers that come while no host is known wait for one start
// instead of starting hosts of their own.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/dev_host/host_call.h"
#include "app/dev_host/host_start.h"
#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "core/error.h"
#include "core/util/socket_owner.h"

namespace varu::app {

// How long the client waits for hosts, and how often it looks.
struct HostWaits {
  std::chrono::milliseconds old_host_exit{15'000};  // a replaced host's exit
  std::chrono::milliseconds start{30'000};          // a started host's answer
  std::chrono::milliseconds poll{100};
};

// Who listens on the host's port (`core::loopback_port_owner`); a test whose
// stand-in host runs in the test process gives its own.
using HostPortCheck = std::function<core::PortOwner(std::uint16_t port, pid_t pid)>;

class HostClient {
 public:
  HostClient(std::filesystem::path dev_folder, HostLaunch launch, HostWaits waits = {},
             HostPortCheck port_check = core::loopback_port_owner)
      : dev_folder_(std::move(dev_folder)),
        launch_(std::move(launch)),
        waits_(waits),
        port_check_(std::move(port_check)) {}
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  const std::filesystem::path& dev_folder() const { return dev_folder_; }
  const HostLaunch& launch() const { return launch_; }
  const HostWaits& waits() const { return waits_; }
  const HostPortCheck& port_check() const { return port_check_; }

  // The host in use, empty until one is found or started.
  core::async::Mutex<std::optional<HostHandle>>& slot() { return slot_; }

  // The records of the hosts found disproved, the last few.
  static constexpr std::size_t kDisprovedKept = 8;
  void disprove(const dev::HostInfo& info);
  std::vector<dev::HostInfo> disproved() const;

 private:
  std::filesystem::path dev_folder_;
  HostLaunch launch_;
  HostWaits waits_;
  HostPortCheck port_check_;
  core::async::Mutex<std::optional<HostHandle>> slot_;
  mutable base::Mutex disproved_mutex_;
  std::vector<dev::HostInfo> disproved_ VARU_GUARDED_BY(disproved_mutex_);
};

// A client of the host of `dev_folder` with an empty slot.
std::shared_ptr<HostClient> new_host_client(std::filesystem::path dev_folder, HostLaunch launch, HostWaits waits = {},
                                            HostPortCheck port_check = core::loopback_port_owner);

// The live host `host.json` in `dev_folder` names: the file's record with
// the protocol the host answered, when the host answers its info route
// within 3 s, as the host (`answered_by_host`), with a record of the same
// pid; nothing for every problem. Before the token is sent, the record must
// not be one of `disproved` (same url, token and pid) and the port must be
// listened on by the file's pid, run by this user: a port of another user
// is logged as "The dev host's port belongs to another user." and taken as
// no host.
std::optional<HostHandle> read_host_info(const std::filesystem::path& dev_folder,
                                         const HostPortCheck& port_check = core::loopback_port_owner,
                                         const std::vector<dev::HostInfo>& disproved = {});

// The host in the slot, else the live host of protocol 1 `host.json` names,
// else a new host (a host of another protocol is shut down first). Failures:
// those of `spawn_host_process`, or `dev_host_failed` "The dev host didn't
// start." with the detail "<log path>:\n<the log's last 20 lines>" when no
// host of protocol 1 answers within the start wait.
core::Result<HostHandle> ensure_host_started(HostClient& client);

// The host in the slot, else the live host of protocol 1 `host.json`
// names (then kept in the slot); never starts one.
std::optional<HostHandle> find_running_host(HostClient& client);

// Empties the slot, so that the next `ensure_host_started` looks again (a
// disproved host in it is remembered).
void forget_host(HostClient& client);

// The call every dev command makes: the host's `result`, or the failure.
// After `dev_host_unreachable` the host is forgotten and the call made once
// more with a host found or started afresh; after `dev_host_lost` or
// `dev_host_stopped` (the call was out) the host is forgotten and the
// failure returned.
core::Result<nlohmann::ordered_json> call_host_method(HostClient& client, std::string_view method,
                                                      const nlohmann::ordered_json& params);
// As `call_host_method`, the result as `call_host_text` gives it.
core::Result<std::string> call_host_method_text(HostClient& client, std::string_view method,
                                                const nlohmann::ordered_json& params);

}  // namespace varu::app
