/*
 * Decides whether files made or fetched by an install are the expected ones, and records what they
 * were. The checks go from cheap to costly: type and length come from one query, and SHA-1 is read
 * only where asked for. `record_processed_libraries` makes the record that `processed_run_valid`
 * later compares with the disk. Processor outputs have two checks, a strict one and one that
 * accepts some differing archives.
 */
#include "game/install_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <unordered_set>

#include "base/unique_fd.h"
#include "core/log.h"
#include "core/util/time.h"
#include "game/archive_checks.h"

namespace varu::game {
namespace {

constexpr std::string_view kLogTarget = "varu_game::forge::install";

// A file that can't be hashed gives no value. Callers compare the hex as plain text, so letter
// case matters in the expected hash.
std::optional<std::string> sha1_of_file(const std::filesystem::path& path) {
  auto digest = core::hash_file(path, core::HashKind::Sha1);
  if (!digest) return std::nullopt;
  return core::digest_hex(digest->digest);
}

// Appends one line to an existing log file; never creates it. Failures are
// dropped: the line is a note, not part of the result.
void append_note(const std::filesystem::path& log_file, std::string_view line) {
  if (log_file.native().find('\0') != std::string::npos) return;  // would name another file
  // `O_APPEND` puts each write at the current end, even if another process is writing to the same
  // log.
  const base::UniqueFd file(::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Stops on zero as well as on errors, so a write that makes no progress can't loop forever.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

core::Result<bool> library_file_in_place(const core::Paths& paths, std::string_view relative,
                                         std::optional<std::uint64_t> size, std::optional<std::string_view> sha1) {
  // A relative path that `library_path` refuses is returned as an error, unlike a missing file,
  // which is just false.
  const std::filesystem::path file = VARU_TRY(paths.library_path(relative));
  struct stat st {};
  // One metadata query, following links: type and length together. A NUL
  // would cut the path short, so such a name is never there.
  if (file.native().find('\0') != std::string::npos) return false;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The length is compared before hashing, so a file of the wrong size is turned down without
  // being read.
  if (size && static_cast<std::uint64_t>(st.st_size) != *size) return false;
  if (sha1) {
    const auto actual = sha1_of_file(file);
    if (!actual || *actual != *sha1) return false;
  }
  return true;
}

// With `verify` off no hash is compared, so changed contents of the same length go unnoticed. An
// empty list matches.
bool library_file_matches(const core::Paths& paths, std::span<const RecordedFile> files, bool verify) {
  for (const auto& f : files) {
    const auto ok = library_file_in_place(paths, f.path, f.size,
                                          verify ? std::optional<std::string_view>(f.sha1) : std::nullopt);
    // An error from the path counts as a mismatch here.
    if (!ok || !*ok) return false;
  }
  return true;
}

bool outputs_match(std::span<const ExpectedOutput> outputs) {
  // With nothing to compare there is no proof that the outputs exist, so the answer is false.
  if (outputs.empty()) return false;
  for (const auto& out : outputs) {
    const auto actual = sha1_of_file(out.path);
    if (!actual || *actual != out.sha1) return false;
  }
  return true;
}

// Returns a description of the first bad output, or nothing when all are accepted; an empty list
// is accepted.
std::optional<std::string> check_processor_outputs(std::span<const ExpectedOutput> outputs,
                                                   const std::filesystem::path& log_file) {
  for (const auto& out : outputs) {
    const std::string shown = out.path.string();
    const auto actual = sha1_of_file(out.path);
    if (!actual) return fmt::format("{}: not made", shown);
    if (*actual == out.sha1) continue;
    // The same contents packed by another compressor give other bytes, so a differing hash is let
    // through for an archive that passes `archive_intact`. `outputs_match` makes no such exception
    // and stays false for that file.
    if (is_zip_or_jar(out.path) && archive_intact(out.path)) {
      const std::string note =
          fmt::format("{}: SHA-1 {} instead of {}, archive intact (another zlib)", shown, *actual, out.sha1);
      core::log::warn(kLogTarget, "{}", note);
      append_note(log_file, fmt::format("varu: {}\n", note));
      continue;
    }
    return fmt::format("{}: SHA-1 {} instead of {}", shown, *actual, out.sha1);
  }
  return std::nullopt;
}

bool processed_run_valid(const core::Paths& paths, std::string_view version_id, std::string_view installer_sha1,
                         bool verify) {
  const auto record = read_processed_record(paths, version_id);
  // The installer's hash is compared first, so a record from another installer is turned down
  // without looking at the library files.
  return record && record->installer == installer_sha1 && library_file_matches(paths, record->files, verify);
}

core::Result<ProcessedRecord> record_processed_libraries(const core::Paths& paths,
                                                         std::span<const std::string> relative_paths,
                                                         std::string_view installer_sha1) {
  ProcessedRecord record;
  record.installer = std::string(installer_sha1);
  // Holds views into the caller's strings, which outlive this call. A path listed twice is
  // recorded once: a, b, a gives two entries.
  std::unordered_set<std::string_view> seen;
  for (const std::string& relative : relative_paths) {
    if (!seen.insert(relative).second) continue;
    // A refused path fails the whole record, while a file that can't be hashed is only skipped.
    const std::filesystem::path file = VARU_TRY(paths.library_path(relative));
    auto digest = core::hash_file(file, core::HashKind::Sha1);
    if (!digest) continue;  // not made or unreadable: left out of the record
    // Records the length the hashing reported, so no second query can disagree with the digest.
    record.files.push_back(RecordedFile{relative, core::digest_hex(digest->digest), digest->size});
  }
  record.processed_at = core::now_rfc3339();
  return record;
}

// Any file that can't be hashed fails the whole call, so a result never lacks a part.
core::Result<JarFingerprints> fingerprint_jars(std::span<const std::filesystem::path> jars,
                                               const std::filesystem::path& other) {
  JarFingerprints out;
  out.jars = VARU_TRY(core::file_name_sha1_list(jars));
  const core::FileDigest digest = VARU_TRY(core::hash_file(other, core::HashKind::Sha1));
  out.other_sha1 = core::digest_hex(digest.digest);
  return out;
}

}  // namespace varu::game
