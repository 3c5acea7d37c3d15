/*
 * Compares a runtime manifest with what is on disk, lists the difference as downloads and a job,
 * and later carries that job out. Planning appends folders, unpack entries and links to the job it
 * was handed; unpacking reads them back and expects the packed downloads under `.lzma` in the
 * staging folder by then. Both steps resolve the staging folder through links on disk and test
 * paths against the result. The first error ends either step at once, and what was already written
 * stays in the staging folder.
 */
#include "game/java/runtime_files.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"
#include "game/java/archive_unpack.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "varu_game::java::mojang";

// Tells whether a file can be kept. `symlink_status` does not follow links, so a link standing
// where a file belongs counts as absent even when its target has the right content. The size is
// compared first, so only files of the right size are hashed, and only with `verify`.
bool present(const fs::path& dest, const FileDownload& raw, bool verify) {
  std::error_code ec;
  auto st = fs::symlink_status(dest, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(dest, ec);
  if (ec || size != raw.size) return false;
  if (!verify) return true;
  std::array<std::uint8_t, 20> want{};
  // An unreadable digest makes the file count as absent instead of failing here; for a plain file
  // the same text then reaches `item`, whose error ends the plan.
  if (!core::parse_hex_digest(raw.sha1, want)) return false;
  auto got = core::hash_file(dest, core::HashKind::Sha1);
  return got && got->digest == core::Digest(core::HashKind::Sha1, want);
}

core::Result<core::DownloadItem> item(const FileDownload& d, std::filesystem::path dest, bool executable) {
  return core::download_expect_sha1({.size = d.size, .urls = {d.url}, .dest = std::move(dest), .executable = executable},
                                    d.sha1);
}



// `create_directories` reports no error for a folder that already exists, so repeated calls and
// repairs pass.
core::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::CoreError::io(dir, ec));
  return {};
}

}  // namespace

core::Result<RuntimeFilesPlan> plan_runtime_files(const RuntimeManifest& manifest, RuntimeUnpackJob job,
                                                  bool verify) {
  RuntimeFilesPlan plan;
  const fs::path lzma_dir = job.staging / ".lzma";
  std::error_code root_ec;
  // `weakly_canonical` accepts a path whose last parts do not exist yet, as with a fresh staging
  // folder, and resolves links in the part that does.
  const fs::path root = fs::weakly_canonical(job.staging, root_ec);
  if (root_ec) return core::fail(core::CoreError::io(job.staging, root_ec));
  for (const auto& [path, entry] : manifest.files) {
    // The path is checked before the type is looked at, so a bad path fails the plan even for an
    // entry that would be ignored.
    fs::path dest = VARU_TRY(core::checked_relative_path(job.staging, path));
    // A folder already on disk (a repair, a staging folder from an earlier
    // try) may hold links: nothing is written through one that leads out.
    // A link entry replaces the link itself, so only its folder counts.
    if (!resolves_inside(root, entry.type == "link" ? dest.parent_path() : dest)) {
      return core::fail(core::CoreError::invalid_data(core::path_display(dest), "the path leads out of the runtime"));
    }
    if (entry.type == "directory") {
      job.dirs.push_back(dest);
    } else if (entry.type == "link") {
      // A link with no target, or an empty one, is dropped without an error.
      if (entry.target && !entry.target->empty()) job.links.push_back({dest, *entry.target});
    } else if (entry.type == "file") {
      // Without a raw download there is no size or SHA-1 to hold the finished file to, so the
      // entry is skipped even if it has an LZMA form.
      if (!entry.downloads || !entry.downloads->raw) continue;
      const FileDownload& raw = *entry.downloads->raw;
      if (present(dest, raw, verify)) continue;
      if (const auto& lzma = entry.downloads->lzma) {
        fs::path compressed = lzma_dir / lzma->sha1;
        plan.downloads.push_back(VARU_TRY(item(*lzma, compressed, false)));
        // The download is held to the packed size and SHA-1, the unpack entry to the decoded ones.
        // The executable flag goes with the decoded file, which is why the download gets false.
        job.unpacks.push_back({compressed, dest, raw.sha1, raw.size, entry.executable});
      } else {
        plan.downloads.push_back(VARU_TRY(item(raw, dest, entry.executable)));
        if (verify) {
          std::error_code ignored;
          fs::remove(dest, ignored);
        }
      }
    } else {
      // Types are compared exactly, so "Link" ends here too and only leaves a log line.
      core::log::debug(kTarget, "ignoring runtime entry {} of type {}", path, entry.type);
    }
  }
  plan.job = std::move(job);
  return plan;
}

// The division rounds up, so there may be fewer runs than threads: 9 entries on 4 threads give
// chunks of (9 + 3) / 4 = 3, hence three runs. The spans borrow the entries, which must outlive
// them.
std::vector<std::span<const UnpackEntry>> unpack_runs(std::span<const UnpackEntry> entries, unsigned processors) {
  std::vector<std::span<const UnpackEntry>> runs;
  if (entries.empty()) return runs;
  std::size_t threads = processors == 0 ? 2 : std::min(processors, 4u);
  std::size_t chunk = (entries.size() + threads - 1) / threads;
  for (std::size_t i = 0; i < entries.size(); i += chunk) runs.push_back(entries.subspan(i, std::min(chunk, entries.size() - i)));
  return runs;
}

core::Result<fs::path> unpack_runtime(const RuntimeUnpackJob& job, const LzmaUnpacker& unpack_lzma) {
  // Only the platform and the manifest SHA-1 decide; component and major are not compared.
  auto same_runtime = [&](const RuntimeMarker& m) {
    return m.platform == job.marker.platform && m.manifest_sha1 == job.marker.manifest_sha1;
  };
  // A repair skips this shortcut, because the installed folder's own marker could match and end
  // the repair before anything was mended.
  if (!job.in_place) {
    if (auto m = read_runtime_marker(job.folder); m && same_runtime(*m)) {
      std::error_code ignored;
      fs::remove_all(job.staging, ignored);
      return java_binary_in(job.folder);
    }
  }
  VARU_TRY_VOID(make_dirs(job.staging));
  for (const auto& d : job.dirs) VARU_TRY_VOID(make_dirs(d));

  auto runs = unpack_runs(job.unpacks, core::cpu_count());
  if (!runs.empty()) {
    // Each worker writes only its own slot and the vector keeps its size, so no lock is needed. An
    // empty slot means that the worker threw.
    std::vector<std::optional<core::Status>> results(runs.size());
    {
      // A `jthread` joins when destroyed, so leaving this block waits for the workers before the
      // results are read. The same holds if starting a later thread throws.
      std::vector<std::jthread> workers;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        workers.emplace_back([&, i] {
          // An exception that left the thread function would end the whole process.
          try {
            results[i] = unpack_lzma(runs[i]);
          } catch (...) {
            results[i].reset();
          }
        });
      }
    }  // every worker has ended here
    // Scanned in run order, so the error given does not depend on which thread finished first.
    for (auto& r : results) {
      if (!r) return core::fail(core::CoreError::area("internal", "Unpacking Java failed unexpectedly."));
      if (!*r) return core::fail(std::move(*r).error());
    }
  }

  std::error_code root_ec;
  const fs::path root = fs::weakly_canonical(job.staging, root_ec);
  for (const auto& link : job.links) {
    if (link.target.starts_with('/')) {
      return core::fail(core::CoreError::invalid_data(core::path_display(link.path),
                                                      fmt::format("absolute link target {}", link.target)));
    }
    fs::path rel = link.path.lexically_relative(job.staging);
    // The first test works on the text of the paths alone. The other two look at the disk, where
    // links made in earlier rounds already exist and can change where a path leads.
    if (!link_stays_inside(rel, link.target) || root_ec || !resolves_inside(root, link.path.parent_path()) ||
        !resolves_inside(root, link.path.parent_path() / link.target)) {
      return core::fail(core::CoreError::invalid_data(core::path_display(link.path),
                                                      fmt::format("link target {} leaves the runtime", link.target)));
    }
    VARU_TRY_VOID(make_dirs(link.path.parent_path()));
    std::error_code ec;
    // A link that already stores the wanted text is left alone. Anything else at that path is
    // removed, a folder with its contents, because `create_symlink` fails on an existing name.
    if (fs::is_symlink(fs::symlink_status(link.path, ec))) {
      auto now = fs::read_symlink(link.path, ec);
      if (!ec && now == fs::path(link.target)) continue;
    }
    std::error_code ignored;
    fs::remove_all(link.path, ignored);
    fs::create_symlink(link.target, link.path, ec);
    if (ec) return core::fail(core::CoreError::io(link.path, ec));
  }

  // Each link was checked as it was made; together they must still stay in.
  if (!job.links.empty()) {
    auto made = VARU_TRY(core::ExtractFolder::open(job.staging, core::path_display(job.staging)));
    VARU_TRY_VOID(made.check_links());
  }

  std::error_code ignored;
  fs::remove_all(job.staging / ".lzma", ignored);
  std::string marker = VARU_TRY(runtime_marker_json(job.marker));
  // Written after the link check, so a job that fails earlier does not write a marker. In a repair
  // this lands directly in the installed folder.
  VARU_TRY_VOID(core::write_atomic(job.staging / kMarkerFile, marker));
  if (!job.in_place) VARU_TRY_VOID(commit_runtime_folder(job.staging, job.folder, same_runtime));
  return java_binary_in(job.folder);
}

}  // namespace varu::game::java
