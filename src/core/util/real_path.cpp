#include "core/util/real_path.h"

#include <system_error>

namespace varu::core {

namespace fs = std::filesystem;

fs::path canonical_or_given(const fs::path& path) {
  if (path.native().find('\0') != fs::path::string_type::npos) return path;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace varu::core
