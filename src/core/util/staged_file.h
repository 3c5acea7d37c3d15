// A file a writer fills itself (a copy, a stream, an archive) before it
// takes its target's place whole: the staging every atomic write uses
// (`base::StagedFile`), with the launcher's errors. The temporary is
// created exclusively and owner-only (0600) beside the target and given the
// file's final mode just before the rename: the target's own mode when it
// is there (a rewrite never widens what the user narrowed), else 0666 less
// the umask, or the mode asked for, its group's and others' bits no wider
// than the old file's.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/atomic_write.h"
#include "core/error.h"

namespace varu::core {

// The launcher's error for a failed file write: `Io` on its path.
CoreError file_error(const base::FileError& e);

class StagedFile {
 public:
  struct Options {
    // Flush to the device before the rename; off for caches and unpacked
    // files, which are made again when a crash loses them.
    bool sync = true;
    // Create the target's missing parent folders first.
    bool create_parents = true;
    // The mode to end with (see above); none: the target's or the umask's.
    std::optional<unsigned> mode;
    // The temporary's path, chosen ahead (`temp_path_for`, to mark it for a
    // sweep before it exists); empty for a fresh name. A leftover of that
    // name makes it take another.
    std::filesystem::path temp;
  };

  // Opens the temporary for `target`. Errors are `Io` naming the parent
  // folder that couldn't be made or the target. Blocking.
  static Result<StagedFile> open(const std::filesystem::path& target, Options options);
  static Result<StagedFile> open(const std::filesystem::path& target) { return open(target, Options{}); }

  // The temporary, open for writing at its start.
  int fd() const { return staged_.fd(); }
  // The temporary's path, for a writer that names a file (after `hand_over`).
  std::filesystem::path temp() const { return staged_.temp(); }
  // Writes all of `bytes` at the descriptor's offset; `Io` on the target.
  Status write(std::string_view bytes);
  // Closes the descriptor so that a writer by path may put the file at
  // `temp()` (see `base::StagedFile::hand_over`).
  void hand_over() { staged_.hand_over(); }
  // Gives the temporary its mode, flushes it (unless `sync` is off) and
  // renames it over the target; on failure the temporary is removed and the
  // target left as it was. Blocking.
  Status place();

 private:
  explicit StagedFile(base::StagedFile staged) : staged_(std::move(staged)) {}
  base::StagedFile staged_;
};

}  // namespace varu::core
