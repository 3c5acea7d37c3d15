/*
 * Compares a file with the bytes meant for it and hands over to a writer only when they differ.
 * Both writers share that comparison and differ in how they replace the file. The cache writer may
 * give back the path of the old bytes, which the caller then passes to the removal.
 */
#include "game/install/write_changed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::game {

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
  auto opened = base::open_regular_file(path.c_str());
  if (!opened) return false;
  const base::UniqueFd file = std::move(*opened);
  const int fd = file.get();
  struct stat st{};
  // Asks the open descriptor, not the path, so the file measured is the file read below.
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
  // Compare in chunks as read; the size check alone is not proof.
  char buf[64 * 1024];
  std::size_t at = 0;
  while (same) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      same = false;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The file may grow after the size check; testing the length first keeps `memcmp` within
    // `bytes`.
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) same = false;
    at += got;
  }
  // A file that shrank meanwhile ends early with `at` below the expected size, which counts as
  // different.
  return same && at == bytes.size();
}

core::Status write_atomic_if_changed(std::filesystem::path target, std::string bytes) {
  if (file_holds(target, bytes)) return {};
  return core::write_atomic(target, std::string_view(bytes));
}

core::Result<std::optional<std::filesystem::path>> write_cache_if_changed(std::filesystem::path target,
                                                                         std::string bytes) {
  if (file_holds(target, bytes)) return std::nullopt;
  return core::swap_cache_file(target, bytes);
}

std::shared_ptr<core::async::Ahead<core::Status>> remove_swapped_out(std::filesystem::path old) {
  using Removal = core::async::Ahead<core::Status>;
  auto* removal = new Removal([old = std::move(old)]() -> core::Status {
    // A file that is already gone counts as removed.
    if (::unlink(old.c_str()) != 0 && errno != ENOENT)
      core::log::warn("varu_game::install", "the last install stamp's bytes stay in {}: {}", old.string(),
                      std::strerror(errno));
    return {};
  });
  // The deleter runs when the last holder lets go, and must call `take` before freeing the object.
  return std::shared_ptr<Removal>(removal, [](Removal* r) {
    core::ignore(r->take(), "the removal logs its own failure");
    delete r;
  });
}

}  // namespace varu::game
