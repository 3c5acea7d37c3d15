// Fuzz target: a whole `.mrpack` file, opened and checked, then its override
// folders written into a game folder as an install does. The property:
// nothing is written outside the game folder (the pack's own folder holds
// only the pack and the game folder afterwards, and the game folder no
// link), and every path the walk hands on stays inside it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "content/mrpack/open.h"
#include "content/mrpack/overrides.h"
#include "content/util/fuzz_work_dir.h"
#include "content/util/relative_path.h"
#include "core/task.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
  static const varu::content::FuzzWorkDir dir("mrpack");
  return dir.path();
}

// Everything below `dir`, links not followed; traps on a link or on a path
// that isn't below the game folder.
void check_tree(const fs::path& dir, const fs::path& game) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == game / "" || p == game) continue;
    if (fs::is_symlink(it->symlink_status(ec))) __builtin_trap();
    const auto rel = p.lexically_relative(game);
    if (rel.empty() || *rel.begin() == "..") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace content = varu::content;
  const fs::path& dir = work_dir();
  const fs::path pack = dir / "pack.mrpack";
  const fs::path game = dir / "game";
  std::error_code ec;
  fs::remove_all(game, ec);
  fs::create_directories(game, ec);
  {
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)content::open_modpack(pack);
  (void)content::walk_override_files(pack, {}, {},
                                     [&](const std::string& relative, std::uint64_t, const content::EntryReader&)
                                         -> varu::core::Status {
                                       const auto joined = content::join_relative(game, relative);
                                       if (!joined) __builtin_trap();
                                       const auto rel = joined->lexically_normal().lexically_relative(game);
                                       if (rel.empty() || *rel.begin() == "..") __builtin_trap();
                                       return {};
                                     });
  const auto task = varu::core::create_detached_task("fuzz");
  (void)content::extract_overrides(pack, game, task.handle,
                                   [](const fs::path&) -> std::optional<std::uint64_t> { return 1ull << 40; });
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path name = entry.path().filename();
    if (name != "pack.mrpack" && name != "game") __builtin_trap();
  }
  check_tree(game, game);
  return 0;
}
