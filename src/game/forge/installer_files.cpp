/*
 * Copies entries of an installer jar to disk in two ways. Library files go through a digest check:
 * a copy already in the store may stand in for the entry, and new bytes are hashed before they are
 * written. Plain entries are written to the destinations given, with no digest and no look at what
 * is there. Both stop at the first failure and leave the files already written in place.
 */
#include "game/forge/installer_files.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"
#include "game/archive_checks.h"
#include "game/forge/installer_archive.h"
#include "game/meta/library_plan.h"

namespace varu::game::forge {

namespace {

// The SHA-1 the first library record of `relative` with an artifact digest
// expects: the profile's libraries first, then the version's.
std::optional<std::string> expected_sha1(const InstallerContents& contents, const std::string& relative) {
  auto search = [&](const std::vector<Library>& libraries) -> std::optional<std::string> {
    for (const Library& lib : libraries) {
      // A record without a SHA-1 is passed over rather than ending the search, so a later record
      // of the same path can still supply one.
      if (!lib.downloads || !lib.downloads->artifact || !lib.downloads->artifact->sha1) continue;
      if (library_relative_path(lib) == relative) return base::lower_ascii(*lib.downloads->artifact->sha1);
    }
    return std::nullopt;
  };
  // The version's libraries are searched both when there is no profile and when the profile has no
  // digest for this path.
  if (contents.profile)
    if (auto s = search(contents.profile->libraries)) return s;
  return search(contents.version.libraries);
}

}  // namespace

core::Result<std::map<std::string, CarriedFile>> unpack_installer_files(const core::Paths& paths,
                                                                        const std::filesystem::path& jar,
                                                                        const InstallerContents& contents) {
  std::map<std::string, CarriedFile> out;
  if (contents.files.empty()) return out;
  const ZipArchive archive = VARU_TRY(ZipArchive::open(jar));
  for (const auto& [relative, entry] : contents.files) {
    const std::filesystem::path target = VARU_TRY(paths.library_path(relative));
    const auto expected = expected_sha1(contents, relative);
    // A file that can't be hashed, such as one not there yet, counts as not present and is taken
    // from the jar.
    if (auto present = core::hash_file(target, core::HashKind::Sha1)) {
      std::string hex = core::digest_hex(present->digest);
      if (!expected || *expected == hex) {
        out.emplace(relative, CarriedFile{std::move(hex), present->size});
        continue;
      }
    }
    auto bytes = archive.read(entry);
    if (!bytes) {
      if (bytes.error().kind == EntryFailure::Kind::Unreadable)
        return core::fail(core::CoreError::io_other(jar, bytes.error().text));
      return core::fail(archive_error(jar, bytes.error().text));
    }
    std::string hex = core::sha1_hex(*bytes);
    // Compared before the write, so bytes with the wrong digest never replace what the store
    // holds. Without an expected digest the entry is accepted and its own SHA-1 is reported.
    if (expected && *expected != hex)
      return core::fail(
          core::CoreError::hash_mismatch(fmt::format("{} in {}", entry, core::path_display(jar)), *expected, hex));
    VARU_TRY_VOID(core::write_atomic(target, *bytes));
    out.emplace(relative, CarriedFile{std::move(hex), bytes->size()});
  }
  return out;
}

core::Status extract_installer_entries(const std::filesystem::path& jar,
                                       const std::vector<std::pair<std::string, std::filesystem::path>>& entries) {
  if (entries.empty()) return {};
  const ZipArchive archive = VARU_TRY(ZipArchive::open(jar));
  for (const auto& [name, dest] : entries) {
    const std::string bytes = VARU_TRY(read_installer_entry(archive, name));
    VARU_TRY_VOID(core::write_atomic(dest, bytes));
  }
  return {};
}

}  // namespace varu::game::forge
