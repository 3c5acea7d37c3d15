/*
 * Finds the pack files in a folder of folders and hard-links the cached ones into the same places
 * below a downloads folder. `link_cached_packs` drives it: the scan lists the packs, their file
 * ids show which are already in place, and `place_link` puts the others there through a temporary
 * name and a rename. Paths are examined without following symbolic links.
 */
#include "dev/clients/pack_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/hex_digit.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/random_token.h"
#include "core/util/utf8.h"

namespace varu::dev {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::cleanup";

bool lstat_of(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Call it right after the failing call, before another one can change `errno`.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::vector<std::string> folder_entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : core::list_folder(dir).entries) names.push_back(entry.path().filename().string());
  return names;
}

bool is_pack_file_name(std::string_view name) {
  if (name.size() != 40) return false;
  for (char c : name) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

// Two paths with the same device and inode are the same file, which is how an existing hard link
// is recognised.
std::optional<FileId> file_id_of(const fs::path& path) {
  struct stat st {};
  if (!lstat_of(path, st)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

PackScan scan_pack_folder(const fs::path& root) {
  PackScan scan;
  struct stat st {};
  // A missing root gives an empty scan, not an error.
  if (!lstat_of(root, st) || !S_ISDIR(st.st_mode)) return scan;
  for (const std::string& folder : folder_entry_names(root)) {
    if (!core::utf8_valid(folder) || folder.starts_with('.')) continue;
    fs::path pack_dir = root / folder;
    if (!lstat_of(pack_dir, st) || !S_ISDIR(st.st_mode)) continue;
    for (const std::string& name : folder_entry_names(pack_dir)) {
      fs::path file = pack_dir / name;
      if (!lstat_of(file, st) || !S_ISREG(st.st_mode)) continue;
      // Hidden files aren't skipped here, so a temporary file of `place_link` left in a pack
      // folder is listed as a stray.
      if (!is_pack_file_name(name)) {
        scan.strays.push_back(file);
        continue;
      }
      scan.packs.push_back(ServerPackFile{
          .id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          .folder = folder,
          .name = name,
          .path = file,
          .modified = st.st_mtim,
          .size = static_cast<std::uint64_t>(st.st_size),
      });
    }
  }
  return scan;
}

core::Status place_link(const fs::path& source, const fs::path& destination, bool allow_copy) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) return std::unexpected(core::CoreError::io_other(destination, "no folder"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(core::CoreError::io(parent, ec));

  std::string base = destination.filename().string();
  if (base.empty() || !core::utf8_valid(base)) base = "pack";
  // A random name of its own, so two passes placing one destination at once
  // never share a temporary file; the rename makes the last one win.
  fs::path temp = parent / ("." + base + "." + core::random_hex_token(4) + ".tmp");

  // `link` refuses an existing name, hence the temporary one. It also can't cross file systems,
  // where the copy is the way out if the caller allows it.
  if (::link(source.c_str(), temp.c_str()) != 0) {
    std::error_code link_error = last_error();
    if (!allow_copy) return std::unexpected(core::CoreError::io(source, link_error));
    fs::copy_file(source, temp, fs::copy_options::none, ec);
    if (ec) return std::unexpected(core::CoreError::io(source, ec));
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    // Saved first, since `unlink` may overwrite `errno`.
    std::error_code rename_error = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(core::CoreError::io(destination, rename_error));
  }
  return {};
}

std::size_t link_cached_packs(const fs::path& cache, const fs::path& downloads) {
  std::size_t linked = 0;
  for (const ServerPackFile& pack : scan_pack_folder(cache).packs) {
    fs::path destination = downloads / pack.folder / pack.name;
    // A missing destination has no id and so never matches. The check does more than save work:
    // `rename` does nothing when both names already belong to one file, and the temporary name
    // would stay behind.
    if (file_id_of(destination) == pack.id) continue;
    if (auto placed = place_link(pack.path, destination, false); !placed) {
      core::log::debug(kTarget, "couldn't link the cached pack {} into {}: {}", pack.path.string(),
                       downloads.string(), placed.error().to_string());
      // One pack that can't be linked doesn't keep the rest from being tried, and it isn't
      // counted.
      continue;
    }
    ++linked;
  }
  return linked;
}

}  // namespace varu::dev
