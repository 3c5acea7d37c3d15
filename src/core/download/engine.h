// The work on one wanted file: found in place, linked from a local copy, or
// fetched into "<dest>.part" over its URLs with retries and back-off,
// resumed by range when large, checked for size and digest while it streams,
// then renamed over `dest` (not synced: store files are placed by rename).
//
// `download_one` runs as one item task of a batch (batch.h); it blocks its
// thread and watches the batch token at every wait and inside the transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <variant>

#include "core/async/notifier.h"
#include "core/download/item.h"
#include "core/download/retry.h"
#include "core/http/client.h"
#include "core/http/session.h"
#include "core/task.h"

namespace varu::core {

// The destinations being worked on, one set per downloader: a second item
// for the same destination (from another batch) waits for the first to end.
class InFlightSet {
 public:
  // Claims `dest`, waiting while another item holds it. `Cancelled` when the
  // token fires first.
  Status claim(std::string_view dest, const async::CancelToken& token);
  // Claims `dest` when no other item holds it.
  bool try_claim(std::string_view dest);
  void release(std::string_view dest);

  // How many claims wait now for a destination another item holds: once one
  // is counted, it sees every later release.
  std::size_t waiting() const;

 private:
  async::Notifier notifier_;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;  // download_path_key texts
  std::size_t waiting_ = 0;
};

// Shared by every item of one batch.
struct ItemContext {
  mutable TaskHandle task;  // progress counters are atomic
  HttpClient client;
  DownloadPolicy policy;
  std::shared_ptr<InFlightSet> in_flight;
  async::CancelToken token;  // the batch's, a child of the task's
  bool items_unit = false;
  bool verify_existing = false;
};

struct Downloaded {
  std::uint64_t bytes = 0;  // body bytes written in this call, all attempts
};
struct FromLocal {};
struct InPlace {};
using ItemOutcome = std::variant<Downloaded, FromLocal, InPlace>;

// One item of a worker that keeps several items' transfers running at once
// over its session. `begin` claims the destination when no other item holds
// it, settles what needs no fetch and starts the first try as one of the
// session's transfers; what has to wait (for the destination, or before
// another try) is left to `finish`, which blocks, and so is to be called
// once the session runs nothing else. Holds its claim until destroyed.
class ItemWork {
 public:
  enum class Step {
    Done,          // `finish` gives the outcome at once
    Transferring,  // the transfer runs; `ended` is called from the session's `run`, then `transfer_ended`
    Later,         // `finish` goes on
  };

  ItemWork(const DownloadItem& item, bool needs_check, const ItemContext& ctx, HttpSession& session);
  ~ItemWork();
  ItemWork(const ItemWork&) = delete;
  ItemWork& operator=(const ItemWork&) = delete;

  Step begin(std::function<void()> ended);
  Step transfer_ended();
  Result<ItemOutcome> finish();

 private:
  struct State;
  const DownloadItem& item_;
  bool needs_check_;
  const ItemContext& ctx_;
  HttpSession& session_;
  std::unique_ptr<State> state_;
};

}  // namespace varu::core
