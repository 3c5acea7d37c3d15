/*
 * Turns library items into entries of the download plan in two passes. The first walks the list in
 * order, checks each path, and notes the plan position of entries whose digest has yet to be
 * fetched. The second fetches those side files in parallel and writes each digest into its entry,
 * so the plan's order never depends on which answer comes first.
 */
#include "game/install/library_resolve.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"

namespace varu::game {

namespace {

constexpr std::string_view kLog = "varu_game::install";
constexpr std::size_t kSideFileFetches = 8;

struct SideFileJob {
  std::size_t plan_index;
  std::string url;
  std::optional<std::string> sha1;
};

void fetch_side_files(std::vector<SideFileJob>& jobs, const core::HttpClient& client) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic counter hands each index to exactly one worker, and a worker writes only to its
    // own job, so no lock is needed.
    for (std::size_t i = next++; i < jobs.size(); i = next++) jobs[i].sha1 = fetch_sha1_side_file(client, jobs[i].url);
  };
  // Declared after `next` and `worker`, so the threads are joined before the objects they refer to
  // are destroyed.
  std::vector<std::jthread> workers;
  const std::size_t n = std::min(kSideFileFetches, jobs.size());
  // Starts at 1 because the calling thread works too: 20 jobs give 7 threads plus the caller, and
  // a single job starts no thread.
  for (std::size_t i = 1; i < n; ++i) workers.emplace_back(worker);
  worker();
}

}  // namespace

std::optional<std::string> sha1_side_file_digest(std::string_view body) {
  // The first word, up to white space.
  const std::string_view text = core::trim_unicode(body);
  std::size_t end = 0;
  while (end < text.size()) {
    const core::Utf8Step step = core::utf8_decode_at(text, end);
    // A malformed byte doesn't end the word; it stays inside and makes the hex check below fail.
    if (step.ok && core::unicode_space(step.code_point)) break;
    end += step.length;
  }
  std::string word = base::lower_ascii(text.substr(0, end));
  if (!core::security::lower_hex_of_length(word, 40)) return std::nullopt;
  return word;
}

std::optional<std::string> fetch_sha1_side_file(const core::HttpClient& client, const std::string& url) {
  auto response = core::send_checked(client, core::HttpRequest{.url = url});
  if (!response) return std::nullopt;
  return sha1_side_file_digest(response->body);
}

core::Status resolve_library_items(const std::vector<LibraryItem>& items, DownloadPlan& plan,
                                   std::vector<LibraryItem>& local_only, const core::Paths& paths,
                                   const LocalSources& sources, bool repair, const core::HttpClient& client) {
  std::vector<SideFileJob> side_files;
  for (const LibraryItem& item : items) {
    // Checked before the URL is looked at, so local-only items need a valid path too. On failure,
    // entries added for earlier items stay in `plan` and `local_only`.
    auto target = VARU_TRY(paths.library_path(item.path));
    if (!item.url) {
      local_only.push_back(item);
      continue;
    }
    core::DownloadItem download;
    download.urls = {*item.url};
    download.dest = target;
    download.local_sources = library_local_candidates(sources, item.path, item.name);
    download.size = item.size;
    if (item.sha1) {
      download = VARU_TRY(core::download_expect_sha1(std::move(download), *item.sha1));
    } else if (item.sha1_url) {
      std::error_code ec;
      const bool present = std::filesystem::exists(target, ec) && !ec;
      // Must run before `push_download`: the current index size is the position this item is about
      // to take, counting entries from earlier calls. If the existence check itself fails, the
      // file counts as absent.
      if (repair || !present) side_files.push_back({plan.index.size(), *item.sha1_url, std::nullopt});
    }
    push_download(plan, std::move(download));
  }
  if (side_files.empty()) return {};

  fetch_side_files(side_files, client);
  for (const SideFileJob& job : side_files) {
    if (!job.sha1) {
      // Deliberately visible: the file is then taken without any checksum.
      core::log::warn(kLog, "no usable checksum side file {}: downloading without a checksum", job.url);
      continue;
    }
    if (job.plan_index >= plan.index.size()) continue;
    // The slot says which of the two lists holds the entry and where, since positions in the index
    // and in the lists differ.
    const DownloadPlan::Slot slot = plan.index[job.plan_index];
    if (slot.index >= (slot.sized ? plan.sized.size() : plan.unsized.size())) continue;
    auto digest = core::sha1_from_hex(*job.sha1);
    if (!digest) continue;
    plan.at(slot).digest = std::move(*digest);
  }
  return {};
}

}  // namespace varu::game
