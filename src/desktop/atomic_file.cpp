/*
 * Calls the shared writer with parent creation off and turns its failure into an error text naming
 * the path.
 */
#include "desktop/atomic_file.h"

#include "base/atomic_write.h"

namespace varu::desktop {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto written = base::write_atomic(path, content, {.create_parents = false});
  if (!written) return fail("couldn't write {}: {}", path.string(), written.error().text());
  return {};
}

}  // namespace varu::desktop
