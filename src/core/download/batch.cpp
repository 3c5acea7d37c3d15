#include "core/download/batch.h"

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "core/async/chunks.h"
#include "core/async/drop_later.h"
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

namespace {

// How many items' transfers one batch worker keeps running at once.
constexpr std::size_t kItemsPerWorker = 4;

// Whether each destination is a regular file: its size, or -1. Large lists
// are split over blocking threads, as a warm install checks thousands of
// files and each stat waits on the kernel.
std::vector<std::int64_t> stat_sizes(const std::vector<DownloadItem*>& items) {
  std::vector<std::int64_t> sizes(items.size(), -1);
  async::for_each_chunk(items.size(), 256, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      struct stat st{};
      if (::stat(items[i]->dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sizes[i] = st.st_size;
    }
  });
  return sizes;
}

// Drops repeated destinations and skips files already in place. Blocks
// (metadata reads only). The folders of what is queued are made by the
// items themselves, as they write there first, on the batch's workers.
BatchPlan plan_batch(std::vector<DownloadItem> items, bool verify_existing) {
  BatchPlan plan;
  // Keys view the items' own path texts where those are already in key form;
  // the items stay in place until every key is taken.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  std::deque<std::string> made_keys;
  std::vector<DownloadItem*> unique;
  unique.reserve(items.size());
  for (auto& item : items) {
    std::string_view key = item.dest;
    if (!is_download_path_key(key)) key = made_keys.emplace_back(download_path_key(item.dest));
    if (seen.insert(key).second) unique.push_back(&item);
  }
  const auto sizes = stat_sizes(unique);
  plan.queued.reserve(unique.size());

  for (std::size_t i = 0; i < unique.size(); ++i) {
    DownloadItem& item = *unique[i];
    if (item.size)
      plan.total_bytes += *item.size;
    else
      plan.all_sizes_known = false;
    bool needs_check = false;
    if (sizes[i] >= 0) {
      bool same_size = !item.size || static_cast<std::uint64_t>(sizes[i]) == *item.size;
      if (same_size) {
        needs_check = verify_existing && item.digest;
        // A file in place still has to reach its further paths: the item
        // task finds it there and places them.
        if (!needs_check && item.further_paths.empty()) {
          ++plan.skipped_count;
          plan.skipped_bytes += item.size.value_or(0);
          continue;
        }
      }
    }
    plan.queued.push_back({std::move(item), needs_check});
  }
  // Thousands of items already in place are freed on a pool thread: the
  // batch doesn't wait for it.
  if (items.size() > 1024) async::drop_later(std::move(items));
  return plan;
}

// A batch's items and what its workers share: they take the items in list
// order, each the next one left.
struct BatchQueue {
  using Outcomes = std::vector<Result<ItemOutcome>>;
  std::vector<PlannedItem> items;
  std::atomic<std::size_t> next{0};
  // The workers counted in, at most `max_workers` (one per permit the batch
  // can hold), all in `running`, which outlives them: the batch reaps every
  // one before it returns, and a worker starts another only while it runs.
  // Beyond the `base_workers` it starts with, the batch keeps one per worker
  // that leaves the next items to others (`handing_on`).
  std::atomic<std::size_t> workers{0};
  std::atomic<std::size_t> handing_on{0};
  std::size_t base_workers = 0;
  std::size_t max_workers = 0;
  async::TaskSet<Outcomes>* running = nullptr;
  // The sessions of workers that retired, with their connections, for the
  // workers started after them: a worker started for a large item doesn't
  // connect anew where one that retired left connections open.
  std::mutex sessions_mutex;
  std::vector<std::unique_ptr<HttpSession>> spare_sessions;

  std::unique_ptr<HttpSession> take_session(const HttpClient& client) {
    {
      std::lock_guard lock(sessions_mutex);
      if (!spare_sessions.empty()) {
        auto session = std::move(spare_sessions.back());
        spare_sessions.pop_back();
        return session;
      }
    }
    return std::make_unique<HttpSession>(client);
  }
  void give_back(std::unique_ptr<HttpSession> session) {
    std::lock_guard lock(sessions_mutex);
    spare_sessions.push_back(std::move(session));
  }
};

// From this size on, an item's body keeps the thread that receives it busy
// (receiving, hashing and writing it) for long.
constexpr std::uint64_t kLargeItem = 1u << 20;

// A worker on the blocking pool keeps up to `per_worker` items' transfers
// running at once over a session (a connection cache and transfer handles)
// of its own, taking the next item itself and holding one of the
// downloader's permits per item: no pool hand-off or shared lock per file,
// and a thread's wake-up serves whichever of its transfers has something, as
// one thread per transfer would wake for each. An item that has to wait (for
// its destination, or before another try) goes on once the worker's other
// transfers ended. A worker stops at its first failure, which cancels the
// others' items.
//
// A worker that starts a large item's transfer starts one more worker (while
// the batch has fewer than one per permit) and leaves the next items to it
// until its large transfers ended: the large bodies then spread over threads
// of their own, where several on one thread would be received one after the
// other while other threads idle. A worker without a large transfer takes no
// more items once the batch counts more workers than it began with plus one
// per worker leaving its items to others: it ends with its transfers, so that
// a list of large files first and small ones after doesn't spread the small
// ones over a thread each. The items are still taken in list order, each
// under a permit.
struct BatchWorker {
  std::shared_ptr<ItemContext> ctx;
  std::shared_ptr<BatchQueue> queue;
  async::Semaphore limiter;
  std::size_t per_worker = 1;

  // Starts one more worker when items are left and the bound allows.
  bool start_another() const {
    if (ctx->token.is_cancelled() || queue->next.load(std::memory_order_relaxed) >= queue->items.size()) return false;
    std::size_t n = queue->workers.load(std::memory_order_relaxed);
    do {
      if (n >= queue->max_workers) return false;
    } while (!queue->workers.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    queue->running->spawn_blocking(BatchWorker(*this));
    return true;
  }

  // Counts this worker out when the batch has more than it needs, so that
  // it takes no more items: large transfers that ended leave no more
  // threads behind than the batch started with.
  bool retire() const {
    std::size_t n = queue->workers.load(std::memory_order_relaxed);
    while (n > queue->base_workers + queue->handing_on.load(std::memory_order_relaxed)) {
      if (queue->workers.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  BatchQueue::Outcomes operator()() {
    BatchQueue::Outcomes done;
    std::unique_ptr<HttpSession> own_session = queue->take_session(ctx->client);
    HttpSession& session = *own_session;
    bool retired = false;
    struct Slot {
      async::Permit permit;
      std::unique_ptr<ItemWork> work;
      bool large = false;
      bool ended = false;
    };
    std::vector<std::unique_ptr<Slot>> transferring;
    std::vector<std::unique_ptr<Slot>> waiting;
    bool more = true;
    std::size_t large_running = 0;
    bool handed_on = false;  // another worker takes the next items while large ones run here
    auto record = [&](Result<ItemOutcome> r) {
      if (!r) {
        ctx->token.cancel();
        more = false;
      }
      done.push_back(std::move(r));
    };
    auto leave = [&](Slot& slot) {
      if (slot.large && --large_running == 0 && handed_on) {
        handed_on = false;
        queue->handing_on.fetch_sub(1, std::memory_order_relaxed);
      }
    };
    // Finishes the items whose transfers ended; those that go on wait.
    auto collect = [&] {
      for (auto it = transferring.begin(); it != transferring.end();) {
        if (!(*it)->ended) {
          ++it;
          continue;
        }
        std::unique_ptr<Slot> slot = std::move(*it);
        it = transferring.erase(it);
        leave(*slot);
        if (slot->work->transfer_ended() == ItemWork::Step::Done) record(slot->work->finish());
        else waiting.push_back(std::move(slot));
      }
    };
    for (;;) {
      while (more && !handed_on && waiting.empty() && transferring.size() < per_worker) {
        if (ctx->token.is_cancelled()) {
          more = false;
          break;
        }
        if (large_running == 0 && retire()) {
          retired = true;
          more = false;
          break;
        }
        // Waits for a permit only with nothing of its own running.
        std::optional<async::Permit> permit;
        if (transferring.empty()) {
          auto got = limiter.acquire(async::Until(ctx->token));
          if (!got) {
            more = false;
            break;
          }
          permit = std::move(*got);
        } else {
          permit = limiter.try_acquire();
          if (!permit) break;
        }
        const std::size_t i = queue->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= queue->items.size()) {
          more = false;
          break;
        }
        PlannedItem& planned = queue->items[i];
        auto slot = std::make_unique<Slot>();
        slot->permit = std::move(*permit);
        slot->work = std::make_unique<ItemWork>(planned.item, planned.needs_check, *ctx, session);
        Slot* raw = slot.get();
        switch (slot->work->begin([raw] { raw->ended = true; })) {
          case ItemWork::Step::Done:
            record(slot->work->finish());
            break;
          case ItemWork::Step::Transferring:
            if (planned.item.size.value_or(0) >= kLargeItem) {
              slot->large = true;
              ++large_running;
              if (!handed_on) {
                // Counted first, so that no worker retires in between.
                queue->handing_on.fetch_add(1, std::memory_order_relaxed);
                handed_on = start_another();
                if (!handed_on) queue->handing_on.fetch_sub(1, std::memory_order_relaxed);
              }
            }
            transferring.push_back(std::move(slot));
            break;
          case ItemWork::Step::Later:
            waiting.push_back(std::move(slot));
            break;
        }
      }
      if (!waiting.empty()) {
        // A waiting item blocks the thread: the other transfers end first,
        // and each item lets its destination go as soon as it is done.
        while (session.running() > 0) {
          session.run(&ctx->token);
          collect();
        }
        for (auto& slot : waiting) {
          record(slot->work->finish());
          slot.reset();
        }
        waiting.clear();
        continue;
      }
      if (transferring.empty()) break;
      session.run(&ctx->token);
      collect();
    }
    // Its transfers all ended: the session, idle, goes to a later worker.
    if (retired && !ctx->token.is_cancelled()) queue->give_back(std::move(own_session));
    return done;
  }
};

}  // namespace

Result<DownloadStats> download_batch(const Downloader& downloader, std::vector<DownloadItem> items,
                                     const TaskHandle& task_in, bool verify_existing) {
  TaskHandle task = task_in;
  if (task.is_cancelled()) return fail(CoreError::cancelled());
  auto plan = plan_batch(std::move(items), verify_existing);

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

  auto queue = std::make_shared<BatchQueue>();
  queue->items = std::move(plan.queued);
  async::TaskSet<BatchQueue::Outcomes> running;
  const std::size_t slots_in_all = std::min(downloader.policy_.concurrency, queue->items.size());
  const std::size_t workers = (slots_in_all + kItemsPerWorker - 1) / kItemsPerWorker;
  queue->running = &running;
  queue->workers.store(workers, std::memory_order_relaxed);
  queue->base_workers = workers;
  queue->max_workers = slots_in_all;
  const BatchWorker worker{ctx, queue, downloader.limiter_, (slots_in_all + workers - 1) / workers};
  for (std::size_t w = 0; w < workers; ++w) running.spawn_blocking(BatchWorker(worker));
  while (!running.empty()) {
    auto finished = running.reap(async::Until::forever());
    if (!finished) {
      fold(async::Waited<Result<ItemOutcome>>(std::unexpected(finished.error())));
      continue;
    }
    for (auto& r : *finished) fold(std::move(r));
  }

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
