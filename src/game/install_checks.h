// Blocking jobs that hash many files for game and mod loader installation:
// whether recorded libraries are still in place, whether processor outputs
// match, the record of what an installer run produced, the installer's own
// inspection, and the fingerprint of a set of jars. Each blocks on file
// input; asynchronous callers run it on the blocking pool.
//
// All digests are SHA-1; digest texts are compared exactly against the
// lowercase hex form, so an uppercase expected value does not match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/hash.h"
#include "core/util/paths.h"
#include "game/processed_record.h"

namespace varu::game {

// Whether the library at `relative` (under store/libraries) is in place: a
// regular file (links followed), of `size` when given, and with the SHA-1
// `sha1` when given. A path that would leave the store is InvalidInput.
core::Result<bool> library_file_in_place(const core::Paths& paths, std::string_view relative,
                                         std::optional<std::uint64_t> size, std::optional<std::string_view> sha1);

// True when every recorded file is in place with its size, and with its
// digest when `verify` is set. No entries: true. Every error: false.
bool library_file_matches(const core::Paths& paths, std::span<const RecordedFile> files, bool verify);

// A file a processor declares it makes, with its expected SHA-1 text.
struct ExpectedOutput {
  std::filesystem::path path;
  std::string sha1;
};

// True when every output exists with its expected digest. No outputs: false
// (nothing expected never counts as already done).
bool outputs_match(std::span<const ExpectedOutput> outputs);

// After a processor ran: nothing when every output is acceptable, else the
// text of the first failure ("{path}: not made", "{path}: SHA-1 {actual}
// instead of {expected}"). A zip or jar whose digest differs but whose
// archive reads intact is tolerated (another zlib made it): a warning is
// logged and "varu: {note}\n" appended to the run's log file when that file
// already exists.
std::optional<std::string> check_processor_outputs(std::span<const ExpectedOutput> outputs,
                                                   const std::filesystem::path& log_file);

// Whether the installer's processors can be skipped: the version has a
// record, it names this installer (byte for byte), and its files are in
// place (`library_file_matches` with `verify`). Every error answers false.
// Blocking.
bool processed_run_valid(const core::Paths& paths, std::string_view version_id, std::string_view installer_sha1,
                         bool verify);

// Records the libraries an installer run produced: each relative path once
// (first occurrence), hashed from the store; files that can't be hashed are
// left out. A path that would leave the store fails the whole job. The
// record has v 1, the installer's SHA-1 as given and the current UTC time.
core::Result<ProcessedRecord> record_processed_libraries(const core::Paths& paths,
                                                         std::span<const std::string> relative_paths,
                                                         std::string_view installer_sha1);
// The installer step's name for the same job.
inline core::Result<ProcessedRecord> build_processed_record(const core::Paths& paths,
                                                            std::span<const std::string> relative_paths,
                                                            std::string_view installer_sha1) {
  return record_processed_libraries(paths, relative_paths, installer_sha1);
}

// Checks, when no installer runs, that the library files an earlier run made
// are in the store. `Items` are library download items with `path` (text),
// `sha1` (optional text) and `size` (optional bytes); the digest is checked
// only with `verify` and when the item has one. The first missing file is
// Area "library_missing" with the item's path as detail.
template <class Items>
core::Status installer_files_present(const core::Paths& paths, const Items& items, bool verify) {
  for (const auto& item : items) {
    std::optional<std::string_view> sha1;
    if (verify && item.sha1) sha1 = *item.sha1;
    const bool present = VARU_TRY(library_file_in_place(paths, item.path, item.size, sha1));
    if (!present)
      return core::fail(core::CoreError::area("library_missing", "A file made by the loader's installer is missing.",
                                              {}, std::string(item.path)));
  }
  return {};
}

// What inspecting an installer jar gives: its install profile, its SHA-1
// text, and the carried files unpacked into the store (relative library path
// to SHA-1 text).
template <class Profile, class Carried>
struct InstallerInspection {
  Profile profile;
  std::string sha1;
  Carried carried;
};

// Reads the installer's profile, hashes the jar and unpacks the files it
// carries, stopping at the first failure. The profile reading and unpacking
// belong to the mod loader installation and are passed in:
//   read_installer_jar(jar) -> Result<Profile>
//   unpack_installer_files(paths, jar, profile) -> Result<Carried>
template <class ReadJar, class Unpack>
auto inspect_installer(const std::filesystem::path& jar, const core::Paths& paths, ReadJar&& read_installer_jar,
                       Unpack&& unpack_installer_files) {
  using Profile = typename std::invoke_result_t<ReadJar, const std::filesystem::path&>::value_type;
  using Carried = typename std::invoke_result_t<Unpack, const core::Paths&, const std::filesystem::path&,
                                                const Profile&>::value_type;
  using Out = core::Result<InstallerInspection<Profile, Carried>>;
  auto profile = read_installer_jar(jar);
  if (!profile) return Out(std::unexpected(std::move(profile).error()));
  auto digest = core::hash_file(jar, core::HashKind::Sha1);
  if (!digest) return Out(std::unexpected(std::move(digest).error()));
  auto carried = unpack_installer_files(paths, jar, std::as_const(*profile));
  if (!carried) return Out(std::unexpected(std::move(carried).error()));
  return Out(InstallerInspection<Profile, Carried>{std::move(*profile), core::digest_hex(digest->digest),
                                                   std::move(*carried)});
}

struct JarFingerprints {
  std::vector<std::pair<std::string, std::string>> jars;  // file name, SHA-1 text
  std::string other_sha1;
};

// The file names and SHA-1 texts of the jars, and the SHA-1 text of one more
// file; the first failure is the result.
core::Result<JarFingerprints> fingerprint_jars(std::span<const std::filesystem::path> jars,
                                               const std::filesystem::path& other);

}  // namespace varu::game
