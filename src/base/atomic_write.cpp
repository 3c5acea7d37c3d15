#include "base/atomic_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/unique_fd.h"

namespace varu::base {
namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::unexpected<FileError> failure(const fs::path& path, int errnum) {
  return std::unexpected(FileError{path, std::error_code(errnum, std::generic_category()), {}});
}

std::unexpected<FileError> invalid(const fs::path& path, std::string detail) {
  return std::unexpected(FileError{path, std::make_error_code(std::errc::invalid_argument), std::move(detail)});
}

// One name of a folder's entry: not empty, no "/" or NUL, not "." or "..".
bool is_one_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !has_nul(name);
}

// Fills `out` from the kernel's random source, the random device where the
// call doesn't exist.
bool os_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == size) return true;
  UniqueFd device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  while (device && got < size) {
    const ssize_t n = ::read(device.get(), bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return got == size;
}

// A number no other user can guess. Should the system give no random bytes
// at all, a counter mixed with the clock stands in: a name someone guessed
// and took first only makes the write take another, as the temporary is
// created exclusively and owner-only.
std::uint64_t unguessable_number() {
  std::uint64_t n = 0;
  if (os_random(&n, sizeof n)) return n;
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (now * 0x9E3779B97F4A7C15ull) ^ counter.fetch_add(1);
}

// The process's umask, read without changing it where the system shows it
// ("Umask:" in /proc/self/status); else set and put back under a lock, so
// no two writers of ours see the other's momentary 0.
mode_t current_umask() {
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status) {
    char text[4096];
    std::size_t size = 0;
    while (size < sizeof text) {
      const ssize_t n = ::read(status.get(), text + size, sizeof text - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    const std::string_view all(text, size);
    constexpr std::string_view kKey = "\nUmask:";
    if (const std::size_t at = all.find(kKey); at != std::string_view::npos) {
      std::size_t from = at + kKey.size();
      while (from < all.size() && (all[from] == ' ' || all[from] == '\t')) ++from;
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(all.data() + from, all.data() + all.size(), value, 8);
      if (ec == std::errc() && end != all.data() + from && (end == all.data() + all.size() || *end == '\n'))
        return static_cast<mode_t>(value & 0777);
    }
  }
  static std::mutex lock;
  const std::scoped_lock held(lock);
  const mode_t was = ::umask(077);
  ::umask(was);
  return was;
}

// The mode the written file ends with (see `AtomicWrite`), from what is at
// its name now: `old` when that is a regular file.
unsigned final_mode(const struct stat* old, const AtomicWrite& how) {
  unsigned mode = 0;
  if (how.mode) {
    mode = *how.mode & 07777;
    // The group's and the others' bits no wider than the file's own.
    if (old) mode &= ~(0077u & ~static_cast<unsigned>(old->st_mode));
  } else if (old) {
    mode = old->st_mode & 0777;
  } else {
    mode = how.owner_only ? 0600 : 0666 & ~static_cast<unsigned>(current_umask());
  }
  return how.owner_only ? mode & 0600 : mode;
}

// A temporary being filled in the folder `dir_fd` before it takes the place
// of `name` there. It is removed unless placed.
class Staging {
 public:
  Staging(int dir_fd, fs::path dir_path, std::string name, const AtomicWrite& how)
      : dir_fd_(dir_fd), dir_path_(std::move(dir_path)), name_(std::move(name)), how_(how) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() { drop(); }

  // The path errors name: the target.
  fs::path shown() const { return dir_path_ / name_; }

  // Looks at what is at the name, settles the final mode and creates the
  // temporary exclusively with mode 0600.
  std::expected<void, FileError> open() {
    if (!is_one_name(name_)) return invalid(shown(), "not a single file name");
    struct stat old {};
    const bool regular = ::fstatat(dir_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    // One of another user's would come back as ours, so it is refused.
    if (how_.owner_only && regular && old.st_uid != ::geteuid()) {
      return std::unexpected(FileError{shown(), std::make_error_code(std::errc::operation_not_permitted),
                                       "it belongs to another user, so it is left as it is"});
    }
    mode_ = final_mode(regular ? &old : nullptr, how_);

    temp_ = how_.temp.empty() ? temp_name_for(name_) : how_.temp.filename().native();
    if (!is_one_name(temp_)) return invalid(shown(), "the temporary is not a single file name");
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    file_.reset(::openat(dir_fd_, temp_.c_str(), kFlags, 0600));
    // A leftover of that name (a killed writer whose pid came back, or one
    // planted there) is not ours: take another name.
    for (int tries = 0; !file_ && errno == EEXIST && tries < 16; ++tries) {
      temp_ = temp_name_for(name_);
      file_.reset(::openat(dir_fd_, temp_.c_str(), kFlags, 0600));
    }
    if (!file_) {
      temp_.clear();
      return failure(shown(), errno);
    }
    return {};
  }

  int fd() const { return file_.get(); }

  std::expected<void, FileError> write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(file_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(shown(), errno);
      if (n == 0)
        return std::unexpected(
            FileError{shown(), std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Gives the temporary its final mode, flushes it (unless `sync` is off)
  // and puts it in place: renamed over the name, or (`swap`) exchanged with
  // the regular file there, whose old bytes the temporary's name then holds
  // and which is given back. A swap that can't be made (no regular file
  // there, a file system without exchange) falls back to the rename.
  std::expected<std::optional<fs::path>, FileError> place(bool swap) {
    const int fd = file_.get();
    if (::fchmod(fd, static_cast<mode_t>(mode_)) != 0) {
      // A file system that keeps no modes (FAT) refuses the change; its
      // files all have the mount's mode, so nothing is widened. A mode the
      // caller asked for must hold.
      const bool no_modes = errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP;
      if (!no_modes || how_.mode || how_.owner_only) return failure(shown(), errno);
    }
    while (how_.sync && ::fsync(fd) != 0) {
      if (errno != EINTR) return failure(shown(), errno);
    }
    if (const int err = file_.close(); err != 0 && err != EINTR) return failure(shown(), err);
    // Only a regular file is swapped out: anything else in the name's place
    // (a folder) gets the rename's own answer.
    struct stat st {};
    if (swap && ::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str(), RENAME_EXCHANGE) == 0) {
      return dir_path_ / std::exchange(temp_, {});
    }
    if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return failure(shown(), errno);
    temp_.clear();
    return std::nullopt;
  }

 private:
  void drop() {
    file_.reset();
    if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
  }

  int dir_fd_;
  fs::path dir_path_;
  std::string name_;
  const AtomicWrite& how_;
  std::string temp_;
  UniqueFd file_;
  unsigned mode_ = 0600;
};

// The one staging of a whole file: `bytes` into a temporary in `dir_fd`,
// then put in place of `name` (see `Staging::place`).
std::expected<std::optional<fs::path>, FileError> stage_and_place(int dir_fd, const fs::path& dir_path,
                                                                  std::string_view name, std::string_view bytes,
                                                                  const AtomicWrite& how, bool swap) {
  Staging staging(dir_fd, dir_path, std::string(name), how);
  if (auto opened = staging.open(); !opened) return std::unexpected(std::move(opened).error());
  if (auto written = staging.write(bytes); !written) return std::unexpected(std::move(written).error());
  return staging.place(swap);
}

// The path-based writes: the target's folder is made when asked, opened,
// and the write made relative to it. Errors name `target` as given.
std::expected<std::optional<fs::path>, FileError> write_by_path(const fs::path& target, std::string_view bytes,
                                                                const AtomicWrite& how, bool swap) {
  if (has_nul(target.native()) || has_nul(how.temp.native())) return invalid(target, "path contains a NUL byte");
  const fs::path parent = target.parent_path();
  if (how.create_parents && !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(FileError{parent, ec, {}});
  }
  const UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(target, errno);
  auto placed = stage_and_place(dir.get(), parent, target.filename().native(), bytes, how, swap);
  if (!placed) placed.error().path = target;
  return placed;
}

}  // namespace

std::string FileError::text() const { return detail.empty() ? code.message() : detail; }

std::string temp_name_for(std::string_view name) {
  return "." + std::string(name) + "." + std::to_string(::getpid()) + "-" + std::to_string(unguessable_number()) +
         ".tmp";
}

std::expected<void, FileError> write_atomic(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  auto placed = write_by_path(target, bytes, how, false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

std::expected<void, FileError> write_atomic_at(int dir_fd, const fs::path& dir_path, std::string_view name,
                                               std::string_view bytes, const AtomicWrite& how) {
  auto placed = stage_and_place(dir_fd, dir_path, name, bytes, how, false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

std::expected<std::optional<fs::path>, FileError> write_swapping(const fs::path& target, std::string_view bytes,
                                                                 const AtomicWrite& how) {
  return write_by_path(target, bytes, how, true);
}

}  // namespace varu::base
