// Batch downloads, the public face of the download engine.
//
// A `Downloader` holds the shared client, the policy, a limiter of
// `concurrency` permits shared by all its batches (an application-wide bound
// on running file downloads) and the set of destinations in flight, so two
// batches that want one file write it once. `download_batch` plans first
// (what is already in place costs one metadata read and no request), reports progress on the task (bytes when every size is known,
// else files), runs one item task per remaining file, stops at the first real
// error or at cancellation, and answers with counts.
//
// `download_batch` blocks its caller (on the blocking pool) until the batch
// ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/async/semaphore.h"
#include "core/download/engine.h"
#include "core/download/item.h"
#include "core/download/retry.h"
#include "core/http/client.h"
#include "core/task.h"

namespace varu::core {

struct DownloadStats {
  std::uint64_t downloaded = 0;
  std::uint64_t in_place = 0;
  std::uint64_t local = 0;
  std::uint64_t bytes = 0;
  bool operator==(const DownloadStats&) const = default;
};

class Downloader {
 public:
  explicit Downloader(HttpClient client, DownloadPolicy policy = {});

  const HttpClient& client() const { return client_; }
  const DownloadPolicy& policy() const { return policy_; }
  const InFlightSet& in_flight() const { return *in_flight_; }

 private:
  friend Result<DownloadStats> download_batch(const Downloader&, std::vector<DownloadItem>, const TaskHandle&,
                                              bool);
  HttpClient client_;
  DownloadPolicy policy_;
  async::Semaphore limiter_;
  std::shared_ptr<InFlightSet> in_flight_;
};

struct PlannedItem {
  DownloadItem item;
  bool needs_check = false;
};

struct BatchPlan {
  std::vector<PlannedItem> queued;  // in input order
  std::uint64_t skipped_count = 0;
  std::uint64_t skipped_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool all_sizes_known = true;
};

Result<DownloadStats> download_batch(const Downloader& downloader, std::vector<DownloadItem> items,
                                     const TaskHandle& task, bool verify_existing);

// `download_batch` of that one item, without checking a file in place.
Result<DownloadStats> download_file(const Downloader& downloader, DownloadItem item, const TaskHandle& task);

}  // namespace varu::core
