/*
 * Turns the file entries of a pack into items for the download engine. One function maps a single
 * entry; the other prepares the staging folder and calls the first for each planned download, so a
 * bad hash or index ends the batch with an error and no jobs.
 */
#include "content/mrpack/download_jobs.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "content/util/move_file.h"
#include "content/util/relative_path.h"
#include "core/log.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack";

core::Result<core::Digest> digest_of(const std::string& hex, core::HashKind kind) {
  // Sized for SHA-512, the longer of the two kinds used here; the span narrows it to the kind's
  // own length, so a SHA-1 fills the first 20 of the 64 bytes.
  std::array<std::uint8_t, 64> bytes{};
  const std::span<std::uint8_t> out(bytes.data(), core::digest_size(kind));
  VARU_TRY_VOID(core::parse_hex_digest(hex, out));
  return core::Digest(kind, out);
}

}  // namespace

core::Result<core::DownloadItem> pack_file_download_job(const PackFile& file, const fs::path& dest) {
  core::DownloadItem item;
  item.urls = file.urls;
  item.dest = dest.string();
  if (file.size != 0) item.size = file.size;
  if (file.sha512) {
    item.digest = VARU_TRY(digest_of(*file.sha512, core::HashKind::Sha512));
  } else if (file.sha1) {
    core::log::info(kTarget, "{} has no SHA-512 in the pack, checking its SHA-1", file.path);
    item.digest = VARU_TRY(digest_of(*file.sha1, core::HashKind::Sha1));
  }
  return item;
}

core::Result<std::vector<core::DownloadItem>> staged_download_jobs(
    const fs::path& staging, const std::vector<std::pair<std::size_t, std::string>>& downloads,
    const std::vector<PackFile>& files) {
  VARU_TRY_VOID(remove_path(staging));
  std::error_code ec;
  fs::create_directories(staging, ec);
  VARU_TRY_VOID(with_path_error(ec, staging));
  std::vector<core::DownloadItem> jobs;
  jobs.reserve(downloads.size());
  for (std::size_t k = 0; k < downloads.size(); ++k) {
    // The position k names the staging file while `first` picks the pack entry: downloads {5, a},
    // {2, b} put files[5] in "0" and files[2] in "1".
    const std::size_t index = downloads[k].first;
    if (index >= files.size())
      return core::fail(core::CoreError::invalid_input("No pack file " + std::to_string(index) + "."));
    jobs.push_back(VARU_TRY(pack_file_download_job(files[index], staging / std::to_string(k))));
  }
  return jobs;
}

}  // namespace varu::content
