/*
 * Wraps the base staged file, passing each step on to it and turning its errors into the
 * launcher's.
 */
#include "core/util/staged_file.h"

#include "core/async/blocking.h"

namespace varu::core {

CoreError file_error(const base::FileError& e) {
  // The detail goes along only when there is one; otherwise the code stands alone.
  return CoreError::io(e.path, e.detail.empty() ? IoSource(e.code) : IoSource(e.code, e.detail));
}

Result<StagedFile> StagedFile::open(const std::filesystem::path& target, Options options) {
  // Checked before any file work starts, as in `place`; `write` makes no such check.
  async::assert_blocking_allowed();
  auto staged = base::StagedFile::open(
      target,
      {.create_parents = options.create_parents, .sync = options.sync, .mode = options.mode, .temp = options.temp});
  if (!staged) return fail(file_error(staged.error()));
  return StagedFile(std::move(*staged));
}

Status StagedFile::write(std::string_view bytes) {
  if (auto written = staged_.write(bytes); !written) return fail(file_error(written.error()));
  return {};
}

Status StagedFile::place() {
  async::assert_blocking_allowed();
  if (auto placed = staged_.place(); !placed) return fail(file_error(placed.error()));
  return {};
}

}  // namespace varu::core
