/*
 * Reduces a version's natives jars to a fingerprint text and answers the existing folder when its
 * marker holds exactly that text. Otherwise the jars are unpacked in list order into a temporary
 * folder, the marker is written after the last of them, and the result is swapped into place.
 * Calls for one version in one process use the same temporary name, so concurrent ones must go
 * through the locked variant.
 */
#include "game/prelaunch/natives.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/util/extract_folder.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "game/archive_checks.h"
#include "game/java/runtime_store.h"
#include "game/state/game.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// The natives of a version are a few MiB of libraries; more is no natives jar.
constexpr std::uint64_t kNativesUnpackBudget = 256ull << 20;

// The entry name as a path inside the folder: none for a NUL byte, an
// absolute name, a backslash-rooted name or one that climbs out through "..".
std::optional<fs::path> enclosed_entry_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  // Splits at both slash kinds and drops empty and "." parts, so "linux//x64/./a.so" becomes
  // linux/x64/a.so. After a trailing slash start equals the size, which substr allows and answers
  // with an empty part.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      // A leading drive such as "C:" in "C:/x.so" refuses the whole name.
      if (part.find(':') != std::string_view::npos && out.empty() && part.size() == 2) return std::nullopt;
      out /= std::string(part);
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

core::Status unpack_jar(const core::Paths& paths, const NativesEntry& jar, core::ExtractFolder& into) {
  const fs::path path = VARU_TRY(paths.library_path(jar.path));
  // The jar must be a regular file: a FIFO there would hang the unpacking.
  VARU_TRY(core::open_regular_file(path));
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    zip_error_t error;
    // zip_open reports a failure as a bare number, so a zip_error_t is built from it for
    // archive_error and released once the error is made.
    zip_error_init_with_code(&error, code);
    core::CoreError e = archive_error(path, &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  // zip_discard closes the archive without writing to it, also on the early returns below.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(z, zip_discard);
  into.set_archive(core::path_display(path));
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return core::fail(archive_error(path, zip_get_error(z)));
    const std::string_view name(raw);
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    // Exclusions are compared as plain prefixes with the entry name as the jar spells it, before
    // the name is split into parts.
    const bool excluded = std::any_of(jar.exclude.begin(), jar.exclude.end(),
                                      [&](const std::string& prefix) { return name.starts_with(prefix); });
    if (excluded) continue;
    const auto relative = enclosed_entry_path(name);
    if (!relative) continue;
    VARU_TRY_VOID(unpack_zip_entry(z, index, into, *relative, std::nullopt, name));
  }
  return {};
}

}  // namespace

std::string natives_fingerprint(std::span<const NativesEntry> jars) {
  std::vector<std::string> lines;
  lines.reserve(jars.size());
  // A jar listed twice gives two lines, so repeats count towards the fingerprint.
  for (const auto& jar : jars) lines.push_back(fmt::format("{} {}", jar.sha1.value_or("-"), jar.path));
  std::stable_sort(lines.begin(), lines.end());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

core::Result<fs::path> extract_natives(const core::Paths& paths, std::string_view version_id,
                                       std::span<const NativesEntry> jars) {
  const fs::path folder = paths.store_natives_dir(version_id);
  const std::string fingerprint = natives_fingerprint(jars);
  // A marker that can't be read counts as a mismatch and leads to a rebuild.
  if (auto marker = core::read_whole_file(folder / kNativesMarker); marker && *marker == fingerprint) return folder;

  const fs::path temp = paths.natives_dir() / fmt::format(".tmp-{}-{}", folder.filename().string(), ::getpid());
  std::error_code ec;
  // Clears what an earlier run with the same process id may have left, so that none of its files
  // end up in the new folder.
  fs::remove_all(temp, ec);
  // Whatever fails below, the half-made folder goes.
  struct RemoveTemp {
    const fs::path& temp;
    bool keep = false;
    ~RemoveTemp() {
      std::error_code ignored;
      if (!keep) fs::remove_all(temp, ignored);
    }
  } cleanup{temp};
  auto into = VARU_TRY(core::ExtractFolder::open(temp, core::path_display(temp), kNativesUnpackBudget));
  for (const auto& jar : jars) VARU_TRY_VOID(unpack_jar(paths, jar, into));

  {
    // The marker comes after all jars, so a folder that carries it was unpacked to the end.
    std::ofstream out(temp / kNativesMarker, std::ios::binary | std::ios::trunc);
    out << fingerprint;
    // Closing flushes the buffer, so a write that fails late still shows in the check below.
    out.close();
    if (!out) return core::fail(core::CoreError::io_other(temp, "the natives marker couldn't be written"));
  }
  VARU_TRY_VOID(java::move_aside_old(temp, folder));
  // Reached only after a successful swap; a return before this line lets the destructor remove the
  // temporary folder.
  cleanup.keep = true;
  return folder;
}

core::Result<fs::path> extract_natives_locked(Game& game, std::string_view version_id,
                                              std::span<const NativesEntry> jars) {
  // The guard lives until the return value has been made, so the lock covers the marker check as
  // well as the rebuild.
  auto guard = game.lock_key(fmt::format("natives:{}", version_id));
  return extract_natives(game.paths(), version_id, jars);
}

}  // namespace varu::game
