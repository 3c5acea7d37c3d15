/*
 * Gives the processes of a test run one folder and builds each named thing in it once. The folder
 * is chosen on first use and kept for the life of the process. A build runs in a staging folder
 * while its lock file is held and gets its final name by a rename, so a folder with the final name
 * is a finished one.
 */
#include "tests/support/run_scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "base/unique_fd.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

// A folder of this process, removed at its exit by the process that made
// it only: a forked child that exits through `exit` runs this destructor too.
class ProcessScratch {
 public:
  ProcessScratch() : owner_(::getpid()) {
    std::string name = (fs::temp_directory_path() / "varu-test-run-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp of the run's scratch folder failed");
    path_ = name;
  }
  ~ProcessScratch() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ProcessScratch(const ProcessScratch&) = delete;
  ProcessScratch& operator=(const ProcessScratch&) = delete;

  const fs::path& path() const { return path_; }

 private:
  pid_t owner_;
  fs::path path_;
};

// Takes the lock of `file` (made when missing), waiting for the process that
// holds it; released when the descriptor closes, or when its holder dies.
base::UniqueFd lock_file(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  int locked = 0;
  do {
    // A signal can interrupt the wait, which is no failure: the lock is asked for again.
    locked = ::flock(fd.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) fd.reset();
  return fd;
}

}  // namespace

const fs::path& run_scratch_dir() {
  static const fs::path dir = []() -> fs::path {
    if (const char* named = std::getenv(kRunScratchVariable); named != nullptr && *named != '\0') {
      std::error_code ec;
      if (fs::is_directory(named, ec)) return fs::path(named);
      std::fprintf(stderr, "%s=%s is not a folder; this process uses a folder of its own\n", kRunScratchVariable,
                   named);
    }
    static const ProcessScratch own;
    return own.path();
  }();
  return dir;
}

std::optional<fs::path> built_once_per_run(std::string_view name, const std::function<bool(const fs::path&)>& make) {
  const fs::path& run = run_scratch_dir();
  const fs::path done = run / name;
  std::error_code ec;
  // Each call opens the lock file anew, and flock belongs to the open file, so threads of one
  // process exclude each other just as processes do.
  const base::UniqueFd lock = lock_file(run / (std::string(name) + ".lock"));
  if (!lock) return std::nullopt;
  // Looked at only under the lock: whoever waited finds the holder's result here.
  if (fs::is_directory(done, ec)) return done;
  const fs::path staging = run / (std::string(name) + ".staging-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same pid may have left, since `create_directory`
  // answers false for a folder that exists.
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) return std::nullopt;
  if (!make(staging)) {
    fs::remove_all(staging, ec);
    return std::nullopt;
  }
  fs::rename(staging, done, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return std::nullopt;
  }
  return done;
}

std::string text_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast a signed char of 0xe9 would widen to 0xffffffffffffffe9 and change the
    // upper bytes too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace varu::testing
