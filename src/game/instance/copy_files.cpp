/*
 * Walks the source tree with a stack of relative folder paths instead of recursion; the empty path
 * stands for the root. Each entry is tested by `skipped` before its type is read, so a skipped
 * folder is never entered. Entries that are neither links, regular files nor folders are passed
 * over.
 */
#include "game/instance/copy_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// Compared with the whole relative path and only at the root, so `minecraft/logs` is still copied.
constexpr std::array<std::string_view, 3> kTopSkipped = {"logs", "instance.json", "natives"};
constexpr std::array<std::string_view, 6> kRunFiles = {".varu/staging",         ".varu/sync-snapshot.json",
                                                       ".varu/share/sent.json", ".varu/running.json",
                                                       ".varu/launch.args",     ".varu/cds"};
// One byte below 1 MiB: with the `<=` test, 1,048,576 bytes is the smallest size that may be
// linked.
constexpr std::uint64_t kLinkAbove = 1'048'575;

bool skipped(const fs::path& rel, bool top) {
  const std::string text = rel.generic_string();
  if (top && std::ranges::find(kTopSkipped, text) != kTopSkipped.end()) return true;
  return std::ranges::find(kRunFiles, text) != kRunFiles.end();
}

// A big archive under mods, shaderpacks or resourcepacks (below an optional
// leading `minecraft`) is shared by hard link instead of copied.
bool link_candidate(const fs::path& rel, std::uint64_t size) {
  if (size <= kLinkAbove) return false;
  auto it = rel.begin();
  // `minecraft/mods/a.jar` and `mods/a.jar` both arrive at "mods".
  if (it != rel.end() && *it == "minecraft") ++it;
  if (it == rel.end()) return false;
  const std::string first = it->string();
  if (first != "mods" && first != "shaderpacks" && first != "resourcepacks") return false;
  const std::string ext = base::lower_ascii(rel.extension().string());
  return ext == ".jar" || ext == ".zip";
}

}  // namespace

core::Result<std::uint64_t> copy_files(const fs::path& source, const fs::path& dest) {
  std::uint64_t total = 0;
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    fs::path rel_dir = std::move(stack.back());
    stack.pop_back();
    const fs::path src_dir = rel_dir.empty() ? source : source / rel_dir;
    std::error_code ec;
    fs::directory_iterator it(src_dir, ec), end;
    if (ec) return core::fail(core::CoreError::io(src_dir, ec));
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path name = it->path().filename();
      const fs::path rel = rel_dir.empty() ? name : rel_dir / name;
      if (skipped(rel, rel_dir.empty())) continue;
      const fs::path from = source / rel;
      const fs::path to = dest / rel;
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(from, errno));
      if (S_ISLNK(st.st_mode)) {
        std::error_code link_ec;
        fs::path target = fs::read_symlink(from, link_ec);
        // A link that can't be read or made is left out without stopping the copy, and links add
        // nothing to the total.
        if (!link_ec) fs::create_symlink(target, to, link_ec);
      } else if (S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // Linking fails across file systems, for example, and then the file is copied. A linked
        // file shares its data with the source, so writing to it in place changes both instances.
        bool linked = link_candidate(rel, size) && ::link(from.c_str(), to.c_str()) == 0;
        if (!linked) {
          std::error_code copy_ec;
          fs::copy_file(from, to, fs::copy_options::overwrite_existing, copy_ec);
          if (copy_ec) return core::fail(core::CoreError::io(to, copy_ec));
        }
        total += size;
      } else if (S_ISDIR(st.st_mode)) {
        std::error_code dir_ec;
        // Made before the folder is pushed, so its entries have a place when it is popped.
        fs::create_directories(to, dir_ec);
        if (dir_ec) return core::fail(core::CoreError::io(to, dir_ec));
        stack.push_back(rel);
      }
    }
    // A failed increment turns the iterator into the end, so the error shows here and a half-read
    // folder isn't taken for a complete one.
    if (ec) return core::fail(core::CoreError::io(src_dir, ec));
  }
  return total;
}

}  // namespace varu::game
