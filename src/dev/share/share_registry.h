// The dev host's live shares of workspaces through the relay: the record
// the host keeps (`Shares`: the registry of live shares by workspace id, the
// lock that lets one switch-on, switch-off or shut-down run at a time, and
// the fixed limits), one live share (`ShareEntry`) with its status cell, and
// the state file's content that a share keeps.
//
// Lock order: `lock` (async) before the registry's mutex, a status cell, the
// slots of an entry or the dev settings; none of the others is held across a
// wait or together with another.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/join_handle.h"
#include "core/async/mutex.h"
#include "core/async/watch.h"
#include "core/log.h"
#include "dev/manager/dev_event.h"
#include "dev/manifest/manifest_types.h"
#include "relay/client.h"
#include "relay/config.h"

namespace varu::dev {

using namespace std::chrono_literals;

// Every fixed limit of sharing; tests shorten them.
struct ShareLimits {
  std::chrono::milliseconds count_period = 2s;  // between counts of the guests
  std::chrono::milliseconds relay_stop = 5s;    // the wait for a relay client's stop
  std::chrono::seconds wait_cap = 60s;          // the longest wait a switch-on takes
  relay::RelayTimings relay;                    // the relay client's own limits
};

struct ShareUdpPort {
  std::uint16_t local = 0;
  std::optional<std::uint16_t> public_port;
  bool operator==(const ShareUdpPort&) const = default;
};

struct ShareHttpPort {
  std::uint16_t local = 0;
  bool operator==(const ShareHttpPort&) const = default;
};

// What the share's state file says, in the order it is written.
struct ShareStateFile {
  std::string code;
  std::string host;
  std::string domain;
  std::uint16_t minecraft_port = 0;
  std::string http_base;
  std::map<std::string, ShareUdpPort> udp;
  std::map<std::string, ShareHttpPort> http;
  std::string started_at;
  bool operator==(const ShareStateFile&) const = default;
};

// One share's status with a version: readers copy it, a writer replaces or
// changes it, raising the version and waking every watcher.
class ShareStatusCell {
 public:
  explicit ShareStatusCell(ShareStatus first) : tx_(core::async::watch_channel(std::move(first)).first) {}
  ShareStatus get() const { return tx_.subscribe().borrow(); }
  void replace(ShareStatus status) { tx_.send(std::move(status)); }
  // A watcher that has seen the current version.
  core::async::WatchReceiver<ShareStatus> watch() const { return tx_.subscribe(); }
  // Changes the value in place, under the cell's lock.
  template <class F>
  void modify(F&& f) {
    tx_.modify(std::forward<F>(f));
  }

 private:
  core::async::WatchSender<ShareStatus> tx_;
};

// One live share, shared by the registry, its event loop and whoever stops it.
struct ShareEntry {
  ShareEntry(std::string workspace_id, ShareSpec share_spec, std::string started, std::optional<std::filesystem::path> file,
             ShareStatus first)
      : workspace(std::move(workspace_id)),
        spec(std::move(share_spec)),
        started_at(std::move(started)),
        state_file(std::move(file)),
        status(std::move(first)) {}

  const std::string workspace;
  const ShareSpec spec;  // as the manifest said when the share was switched on
  const std::string started_at;
  const std::optional<std::filesystem::path> state_file;
  ShareStatusCell status;
  core::async::CancelToken stop;  // ends the event loop
  base::Guarded<std::optional<relay::RelayHandle>> relay;
  base::Guarded<core::async::JoinHandle<void>> loop;
  base::Guarded<std::optional<ShareStateFile>> last_written;
};

using ShareEntryHandle = std::shared_ptr<ShareEntry>;

// The dev host's shares, kept by the host state for the host's life.
struct Shares {
  explicit Shares(ShareLimits l = {}) : limits(std::move(l)) {}
  const ShareLimits limits;
  // The live shares by workspace id.
  base::Guarded<std::map<std::string, ShareEntryHandle>> registry;
  // One switch-on, switch-off or shut-down of shares at a time.
  core::async::Mutex<std::monostate> lock;

  // The entries live now, in id order, taken under the registry's mutex.
  std::vector<ShareEntryHandle> entries() const;
  ShareEntryHandle find(const std::string& workspace) const;
};

// Removes the entry's workspace from the registry when the registry still
// holds this very entry (not a newer one for the same workspace).
void remove_share_entry(Shares& shares, const ShareEntry& entry);

// A log line of sharing, with the field `workspace` when one is given.
void log_share(core::log::Level level, const std::string& message, const std::optional<std::string>& workspace);

}  // namespace varu::dev
