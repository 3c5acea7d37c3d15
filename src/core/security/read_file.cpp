/*
 * Loads a file's bytes unchanged into a string, giving nothing on failure.
 */
#include "core/security/read_file.h"

#include <fstream>
#include <iterator>

namespace varu::core::security {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace varu::core::security
