// Fuzz target: a modpack's `modrinth.index.json`, checked as an install or
// an update reads it. The property: every file a checked index lists has a
// path that stays inside the game folder once joined to it, is no program,
// and the stated total is the sum of the sizes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "content/mrpack/open.h"
#include "content/util/relative_path.h"

namespace {

// True when `path` lies below `root` (both lexical, `root` normal).
bool below(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  auto r = root.begin();
  auto p = normal.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == normal.end() || *r != *p) return false;
  return p != normal.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace content = varu::content;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto info = content::check_modpack_index(text);
  if (!info) return 0;
  const std::filesystem::path root("/game");
  std::uint64_t total = 0;
  for (const content::PackFile& file : info->files) {
    const auto joined = content::join_relative(root, file.path);
    if (!joined || !below(root, *joined)) __builtin_trap();
    std::string lower(file.path);
    for (char& c : lower) c = varu::base::to_ascii_lower(c);
    if (content::is_program_path(lower)) __builtin_trap();
    total += file.size;
  }
  if (total != info->total_bytes) __builtin_trap();
  return 0;
}
