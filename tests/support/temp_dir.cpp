#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/util/tree_walk.h"
#include "tests/support/run_scratch.h"

namespace varu::testing {

namespace {

// Where the folders go: the run's folder when the test command gave one, so
// that the folders of a test killed before its end go with the run's end;
// else the temporary folder.
std::filesystem::path temp_dir_parent() {
  if (const char* run = std::getenv(kRunScratchVariable); run != nullptr && *run != '\0') {
    std::error_code ec;
    if (std::filesystem::is_directory(run, ec)) return run;
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (temp_dir_parent() / "varu-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // A background removal the test started (an instance's trash, say) may
  // still be removing entries below: the walk then stops at the entry it
  // lost, so it is walked again until the folder is gone (bounded: each walk
  // that fails so lost an entry to the other remover).
  for (int walk = 0; walk < 64; ++walk) {
    std::filesystem::remove_all(path_, ec);
    if (!ec || !std::filesystem::exists(path_)) break;
  }
  // remove_all holds a descriptor per level: a tree deeper than the
  // process may open goes by the walk with a bounded number.
  if (std::filesystem::exists(path_, ec)) (void)core::remove_tree(path_);
}

std::filesystem::path TempDir::write(std::string_view rel, std::string_view content) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::await_exists(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(p, ec)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace varu::testing
