#include "core/download/batch.h"

#include <sys/stat.h>

#include <set>

#include "core/async/run_blocking.h"
#include "core/async/task_set.h"

namespace varu::core {

namespace fs = std::filesystem;

Downloader::Downloader(HttpClient client, DownloadPolicy policy)
    : client_(std::move(client)),
      policy_([&] {
        policy.concurrency = std::max<std::size_t>(policy.concurrency, 1);
        return policy;
      }()),
      limiter_(policy_.concurrency),
      in_flight_(std::make_shared<InFlightSet>()) {}

BatchPlan plan_batch(std::vector<DownloadItem> items, bool verify_existing) {
  BatchPlan plan;
  std::set<fs::path> seen;
  std::set<fs::path> folders;
  for (auto& item : items) {
    if (!seen.insert(download_path_key(item.dest)).second) continue;
    if (item.size)
      plan.total_bytes += *item.size;
    else
      plan.all_sizes_known = false;
    bool needs_check = false;
    struct stat st{};
    if (::stat(item.dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      bool same_size = !item.size || static_cast<std::uint64_t>(st.st_size) == *item.size;
      if (same_size) {
        if (!verify_existing || !item.digest) {
          ++plan.skipped_count;
          plan.skipped_bytes += item.size.value_or(0);
          continue;
        }
        needs_check = true;
      }
    }
    if (item.dest.has_parent_path()) folders.insert(item.dest.parent_path());
    plan.queued.push_back({std::move(item), needs_check});
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // the item's own fetch reports a folder that can't be made
  }
  return plan;
}

Result<DownloadStats> download_batch(const Downloader& downloader, std::vector<DownloadItem> items,
                                     const TaskHandle& task_in, bool verify_existing) {
  TaskHandle task = task_in;
  if (task.is_cancelled()) return fail(CoreError::cancelled());
  auto plan = VARU_TRY(async::run_blocking([&]() -> Result<BatchPlan> {
    return plan_batch(std::move(items), verify_existing);
  }));

  const bool items_unit = !plan.all_sizes_known;
  task.set_unit(items_unit ? ProgressUnit::Items : ProgressUnit::Bytes);
  task.add_total(items_unit ? plan.queued.size() + plan.skipped_count : plan.total_bytes);
  task.advance(items_unit ? plan.skipped_count : plan.skipped_bytes);

  DownloadStats stats;
  stats.in_place = plan.skipped_count;
  if (plan.queued.empty()) return stats;

  auto ctx = std::make_shared<ItemContext>(ItemContext{task, downloader.client_, downloader.policy_,
                                                       downloader.in_flight_, task.cancellation().child(),
                                                       items_unit, verify_existing});
  std::optional<CoreError> recorded;
  auto fold = [&](async::Waited<Result<ItemOutcome>> done) {
    if (!done) {
      done = Result<ItemOutcome>(fail(CoreError::area("internal", "Something went wrong while downloading.", {},
                                  std::string(async::wait_error_text(done.error())) + ": the item task ended early")));
    }
    Result<ItemOutcome>& r = *done;
    if (r) {
      std::visit(
          [&](const auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, Downloaded>) {
              ++stats.downloaded;
              stats.bytes += o.bytes;
            } else if constexpr (std::is_same_v<O, FromLocal>) {
              ++stats.local;
            } else {
              ++stats.in_place;
            }
          },
          *r);
      return;
    }
    ctx->token.cancel();
    if (!recorded || recorded->is_cancelled()) recorded = std::move(r).error();
  };

  async::TaskSet<Result<ItemOutcome>> running;
  auto limiter = downloader.limiter_;
  for (auto& planned : plan.queued) {
    auto permit = limiter.acquire(async::Until(ctx->token));
    if (!permit) break;
    while (auto finished = running.try_reap()) fold(std::move(*finished));
    if (recorded) break;
    // The permit lives in the job, which the pool drops only after the
    // task's end is recorded: a freed permit always finds the result to fold.
    running.spawn([ctx, planned = std::move(planned), permit = std::move(*permit)]() -> Result<ItemOutcome> {
      return download_one(planned.item, planned.needs_check, *ctx);
    });
  }
  while (!running.empty()) fold(running.reap(async::Until::forever()));

  if (recorded) return fail(task.is_cancelled() ? CoreError::cancelled() : std::move(*recorded));
  if (ctx->token.is_cancelled()) return fail(CoreError::cancelled());
  return stats;
}

Result<DownloadStats> download_file(const Downloader& downloader, DownloadItem item, const TaskHandle& task) {
  std::vector<DownloadItem> items;
  items.push_back(std::move(item));
  return download_batch(downloader, std::move(items), task, false);
}

}  // namespace varu::core
