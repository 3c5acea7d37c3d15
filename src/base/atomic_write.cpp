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
#include <climits>
#include <cstdint>

#include "base/unique_fd.h"

namespace varu::base {
namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// How many links one write follows at most, as the kernel's own bound.
constexpr int kMaxLinks = 40;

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

std::atomic<bool> proc_umask_unreadable{false};

// The umask as the process had it before main: set and put back while no
// other thread runs yet, so nobody sees the moment between. Later that
// would narrow the files and folders other threads make meanwhile (a lock
// holds off only our own writers), so it is read once, here.
mode_t umask_at_start() {
  static const mode_t mask = [] {
    const mode_t was = ::umask(077);
    ::umask(was);
    return was;
  }();
  return mask;
}
// Run by the static initialisers, before main and its threads, so that the
// first read is never a later one.
[[maybe_unused]] const mode_t umask_read_at_start = umask_at_start();

// The process's umask, read without changing it where the system shows it
// ("Umask:" in /proc/self/status), else as it was at the start: this system
// never changes its own umask.
mode_t current_umask() {
  UniqueFd status(
      proc_umask_unreadable.load(std::memory_order_relaxed) ? -1 : ::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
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
  return umask_at_start();
}

}  // namespace

void make_proc_umask_unreadable_for_tests(bool unreadable) {
  proc_umask_unreadable.store(unreadable, std::memory_order_relaxed);
}

namespace {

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

// Where a write by path lands: the folder, open, its path for messages and
// the file's name there; `followed` once a link at the name was followed.
struct Landing {
  UniqueFd dir;
  fs::path dir_path;
  std::string name;
  bool followed = false;
};

std::unexpected<FileError> refused(const fs::path& path, std::errc why, std::string detail) {
  return std::unexpected(FileError{path, std::make_error_code(why), std::move(detail)});
}

// A refusal for a file or link of another user: names it and its owner.
std::unexpected<FileError> refused_theirs(const fs::path& path, const fs::path& theirs, unsigned owner,
                                          std::string detail) {
  return std::unexpected(FileError{.path = path,
                                   .code = std::make_error_code(std::errc::operation_not_permitted),
                                   .detail = std::move(detail),
                                   .leads_to = theirs,
                                   .owner = owner});
}

// Where a followed name is, for messages: its path with the links on its
// way resolved where they can be.
fs::path shown_place(const fs::path& place) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(place, ec);
  return ec ? place.lexically_normal() : resolved;
}

// A write refused because it would land out of `within`, at `place`.
std::unexpected<FileError> led_out(const fs::path& target, const fs::path& place, const fs::path& within,
                                   std::string_view what) {
  const fs::path to = shown_place(place);
  return std::unexpected(FileError{.path = target,
                                   .code = std::make_error_code(std::errc::operation_not_permitted),
                                   .detail = "it leads to " + to.string() + ", " + std::string(what) + " outside " +
                                             within.string() + ", so it was left as it is",
                                   .leads_out = true,
                                   .leads_to = to});
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder held as `dir` is the folder `root` or beneath it:
// walked up by "..", each step a held folder, until the root or the top of
// the tree. A folder moved meanwhile is told where it is now.
std::expected<bool, int> held_beneath(int dir, const struct stat& root) {
  UniqueFd owned;
  int at = dir;
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat here {};
    if (::fstat(at, &here) != 0) return std::unexpected(errno);
    if (same_file(here, root)) return true;
    UniqueFd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return std::unexpected(errno);
    struct stat above {};
    if (::fstat(up.get(), &above) != 0) return std::unexpected(errno);
    if (same_file(above, here)) return false;  // the top
    owned = std::move(up);
    at = owned.get();
  }
  return false;
}

// Follows a link at the landing's name to its final target, each in its
// own folder (the link's target read as the user's own path, links on its
// way followed too), so the write renames over the target's name there
// and the link stays. Only the user's own links are followed, to the
// user's own file: a link of another user, a target of another user, one
// that isn't a regular file, or a link to nothing whose folder is missing
// or another user's is refused, naming `target`, with nothing changed. A link to nothing in a folder of the
// user's gets its target made. With `replace_link`, or when no link is at
// the name, the landing is as given.
std::expected<void, FileError> follow_links(Landing& at, const fs::path& target, const AtomicWrite& how) {
  for (int hops = 0;; ++hops) {
    const fs::path shown = at.dir_path / at.name;
    struct stat st {};
    if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return failure(target, errno);
      if (hops == 0) return {};
      struct stat folder {};
      if (::fstat(at.dir.get(), &folder) != 0) return failure(target, errno);
      if (folder.st_uid != ::geteuid()) {
        return refused(target, std::errc::operation_not_permitted,
                       "it is a link to " + shown.string() +
                           ", which doesn't exist in a folder of another user, so it was left as it is");
      }
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      if (hops == 0) return {};
      if (!S_ISREG(st.st_mode)) {
        return refused(target, std::errc::invalid_argument,
                       "it is a link to " + shown.string() + ", which isn't a file, so it was left as it is");
      }
      if (st.st_uid != ::geteuid()) {
        return refused_theirs(
            target, shown_place(shown), st.st_uid,
            "it is a link to " + shown.string() + ", which belongs to another user, so it was left as it is");
      }
      return {};
    }
    if (how.replace_link) return {};
    if (hops == kMaxLinks)
      return refused(target, std::errc::too_many_symbolic_link_levels, "too many links on the way to the file");
    // The link itself, held, so that its owner and what it holds are one
    // link's: one that another user who can write the folder put there
    // would send the write into any file of the user's.
    const UniqueFd self(::openat(at.dir.get(), at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!self) return failure(target, errno);
    struct stat held {};
    if (::fstat(self.get(), &held) != 0) return failure(target, errno);
    if (!S_ISLNK(held.st_mode)) continue;  // changed meanwhile: looked at again
    if (held.st_uid != ::geteuid()) {
      return refused_theirs(target, shown, held.st_uid,
                            shown.string() + " is a link of another user, so it was left as it is");
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(self.get(), "", link.data(), link.size());
    if (n < 0) return failure(target, errno);
    if (n == 0 || static_cast<std::size_t>(n) >= link.size()) return failure(target, ENAMETOOLONG);
    link.resize(static_cast<std::size_t>(n));
    const fs::path to(link);
    const std::string next_name = to.filename().native();
    if (!is_one_name(next_name)) {
      return refused(target, std::errc::invalid_argument,
                     "it is a link to " + link + ", which names no file, so it was left as it is");
    }
    if (const fs::path parent = to.parent_path(); !parent.empty()) {
      UniqueFd next(::openat(at.dir.get(), parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next && (errno == ENOENT || errno == ENOTDIR)) {
        // Refused either way; one that leads out of `within` is said so.
        const fs::path place = (to.is_absolute() ? to : at.dir_path / to);
        if (!how.within.empty()) {
          const fs::path rel = shown_place(place).lexically_relative(how.within);
          if (rel.empty() || *rel.begin() == "..")
            return led_out(target, place, how.within, "a file whose folder doesn't exist");
        }
        return refused(target, std::errc::no_such_file_or_directory,
                       "it is a link to " + link + ", whose folder doesn't exist, so it was left as it is");
      }
      if (!next) return failure(target, errno);
      at.dir = std::move(next);
      at.dir_path = to.is_absolute() ? parent : at.dir_path / parent;
    }
    at.name = next_name;
    at.followed = true;
  }
}

// The folder a write with `within` must land beneath, held and known.
struct Within {
  UniqueFd root;
  struct stat root_st {};
};

// Opens the target's folder from the root `how.within` one name at a time,
// links on the way followed only while they stay beneath it, missing
// folders made (when asked) only beneath it. With `out_to_existing`, a
// folder out of it is gone through but nothing is made there.
std::expected<UniqueFd, FileError> open_within(const fs::path& target, const AtomicWrite& how, Within& within) {
  within.root = UniqueFd(how.within_fd >= 0 ? ::openat(how.within_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                            : ::open(how.within.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!within.root) return failure(how.within, errno);
  if (::fstat(within.root.get(), &within.root_st) != 0) return failure(how.within, errno);
  const fs::path rel = target.parent_path().lexically_relative(how.within);
  if (rel.empty() || *rel.begin() == "..") return invalid(target, "it isn't in " + how.within.string());
  UniqueFd at(::openat(within.root.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return failure(how.within, errno);
  fs::path so_far = how.within;
  bool outside = false;
  for (const fs::path& part : rel) {
    const std::string name = part.native();
    if (name == "." || name.empty()) continue;
    if (!is_one_name(name)) return invalid(target, "not a path of single names");
    so_far /= name;
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next && errno == ENOENT && how.create_parents) {
      struct stat there {};
      const bool nothing = ::fstatat(at.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
      if (nothing && outside) return led_out(target, so_far, how.within, "a folder that doesn't exist");
      if (!nothing) {
        return refused(target, std::errc::no_such_file_or_directory,
                       so_far.string() + " is a link to a folder that doesn't exist, so it was left as it is");
      }
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return failure(so_far, errno);
      next = UniqueFd(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return failure(target, errno);
    if (!outside) {
      auto inside = held_beneath(next.get(), within.root_st);
      if (!inside) return failure(target, inside.error());
      if (!*inside) {
        if (!how.out_to_existing) return led_out(target, so_far, how.within, "a folder");
        outside = true;
      }
    }
    at = std::move(next);
  }
  return at;
}

// After the links were followed: a landing out of `how.within` is refused,
// but for an existing regular file of the user's there with
// `out_to_existing`, whose place (links resolved) is given back. The file
// is looked at here whether a link at its name or a folder on the way led
// out, so that another user's is refused either way. None: inside.
std::expected<std::optional<fs::path>, FileError> check_landing(const Landing& at, const fs::path& target,
                                                                const AtomicWrite& how, const Within& within) {
  auto inside = held_beneath(at.dir.get(), within.root_st);
  if (!inside) return failure(target, inside.error());
  if (*inside) return std::nullopt;
  struct stat st {};
  const bool existing = ::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (!existing || !how.out_to_existing)
    return led_out(target, at.dir_path / at.name, how.within, existing ? "a file" : "a file that doesn't exist");
  const fs::path place = shown_place(at.dir_path / at.name);
  if (st.st_uid != ::geteuid()) {
    return refused_theirs(target, place, st.st_uid,
                          "it leads to " + place.string() + ", which belongs to another user, so it was left as it is");
  }
  return place;
}

}  // namespace

// A temporary being filled in the folder `dir_fd` before it takes the place
// of `name` there.
struct StagedFile::State {
  UniqueFd own_dir;  // the folder's handle when opened here
  int dir_fd = -1;
  fs::path dir_path;
  std::string name;
  bool owner_only = false;
  bool sync = true;
  bool mode_asked = false;
  unsigned mode = 0600;
  std::string temp;  // empty once placed or removed
  UniqueFd file;
  std::optional<fs::path> outside;  // where it lands when out of `within`

  ~State() { drop(); }

  // The path errors name: the target.
  fs::path shown() const { return dir_path / name; }

  void drop() {
    file.reset();
    if (!temp.empty()) ::unlinkat(dir_fd, temp.c_str(), 0);
    temp.clear();
  }

  // Looks at what is at the name, settles the final mode and creates the
  // temporary exclusively with mode 0600.
  std::expected<void, FileError> open(const AtomicWrite& how) {
    owner_only = how.owner_only;
    sync = how.sync;
    mode_asked = how.mode.has_value();
    if (!is_one_name(name)) return invalid(shown(), "not a single file name");
    struct stat old {};
    const bool regular = ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    // One of another user's would come back as ours, so it is refused.
    if (how.owner_only && regular && old.st_uid != ::geteuid()) {
      return refused_theirs(shown(), shown(), old.st_uid, "it belongs to another user, so it is left as it is");
    }
    mode = final_mode(regular ? &old : nullptr, how);

    std::string wanted = how.temp.empty() ? temp_name_for(name) : how.temp.filename().native();
    if (!is_one_name(wanted)) return invalid(shown(), "the temporary is not a single file name");
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    file.reset(::openat(dir_fd, wanted.c_str(), kFlags, 0600));
    // A leftover of that name (a killed writer whose pid came back, or one
    // planted there) is not ours: take another name.
    for (int tries = 0; !file && errno == EEXIST && tries < 16; ++tries) {
      wanted = temp_name_for(name);
      file.reset(::openat(dir_fd, wanted.c_str(), kFlags, 0600));
    }
    if (!file) return failure(shown(), errno);
    temp = std::move(wanted);
    return {};
  }

  std::expected<void, FileError> write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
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
  // there, a file system without exchange) falls back to the rename. The
  // temporary is removed when this fails.
  std::expected<std::optional<fs::path>, FileError> place(bool swap) {
    auto placed = put_in_place(swap);
    if (!placed) drop();
    return placed;
  }

 private:
  std::expected<std::optional<fs::path>, FileError> put_in_place(bool swap) {
    if (temp.empty()) return invalid(shown(), "the temporary is gone");
    if (!file) {
      // Handed over: the file a writer put at the name, never a link.
      file.reset(::openat(dir_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file) return failure(shown(), errno);
      struct stat st {};
      if (::fstat(file.get(), &st) != 0) return failure(shown(), errno);
      if (!S_ISREG(st.st_mode)) return invalid(shown(), "the temporary is no longer a regular file");
    }
    const int fd = file.get();
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      // A file system that keeps no modes (FAT) refuses the change; its
      // files all have the mount's mode, so nothing is widened. A mode the
      // caller asked for must hold.
      const bool no_modes = errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP;
      if (!no_modes || mode_asked || owner_only) return failure(shown(), errno);
    }
    while (sync && ::fsync(fd) != 0) {
      if (errno != EINTR) return failure(shown(), errno);
    }
    if (const int err = file.close(); err != 0 && err != EINTR) return failure(shown(), err);
    // Only a regular file is swapped out: anything else in the name's place
    // (a folder) gets the rename's own answer.
    struct stat st {};
    if (swap && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
      return dir_path / std::exchange(temp, {});
    }
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return failure(shown(), errno);
    temp.clear();
    return std::nullopt;
  }
};

// The whole-file writers' way into the staging: opened at a folder's handle
// or by the target's path, filled and placed.
struct StagedFileAccess {
  static std::expected<StagedFile, FileError> open_at(int dir_fd, const fs::path& dir_path, std::string_view name,
                                                      const AtomicWrite& how, UniqueFd own_dir = {}) {
    auto state = std::make_unique<StagedFile::State>();
    state->own_dir = std::move(own_dir);
    state->dir_fd = state->own_dir ? state->own_dir.get() : dir_fd;
    state->dir_path = dir_path;
    state->name = std::string(name);
    if (auto opened = state->open(how); !opened) return std::unexpected(std::move(opened).error());
    return StagedFile(std::move(state));
  }

  // The folder of `target` is made when asked and opened; errors name
  // `target` as given.
  static std::expected<StagedFile, FileError> open_by_path(const fs::path& target, const AtomicWrite& how) {
    if (has_nul(target.native()) || has_nul(how.temp.native())) return invalid(target, "path contains a NUL byte");
    const fs::path parent = target.parent_path();
    Within within;
    Landing at{.dir_path = parent, .name = target.filename().native()};
    if (!how.within.empty()) {
      auto opened = open_within(target, how, within);
      if (!opened) return std::unexpected(std::move(opened).error());
      at.dir = std::move(*opened);
    } else {
      if (how.create_parents && !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(FileError{parent, ec, {}});
      }
      at.dir = UniqueFd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!at.dir) return failure(target, errno);
    }
    if (!is_one_name(at.name)) return invalid(target, "not a single file name");
    if (auto followed = follow_links(at, target, how); !followed) return std::unexpected(std::move(followed).error());
    std::optional<fs::path> outside;
    if (!how.within.empty()) {
      auto landed = check_landing(at, target, how, within);
      if (!landed) return std::unexpected(std::move(landed).error());
      outside = std::move(*landed);
    }
    // Through a link, the temporary is the target's own, in its folder.
    AtomicWrite landing_how = how;
    if (at.followed || outside) landing_how.temp.clear();
    // A file out of `within` is another program's: it keeps its mode.
    if (outside) landing_how.owner_only = false;
    auto staged = open_at(-1, at.dir_path, at.name, landing_how, std::move(at.dir));
    if (!staged) staged.error().path = target;
    if (staged) staged->state_->outside = std::move(outside);
    return staged;
  }

  // The one staging of a whole file: `bytes` into the temporary, then put
  // in place.
  static std::expected<std::optional<fs::path>, FileError> write_whole(std::expected<StagedFile, FileError> staged,
                                                                       std::string_view bytes, bool swap) {
    if (!staged) return std::unexpected(std::move(staged).error());
    if (auto written = staged->write(bytes); !written) return std::unexpected(std::move(written).error());
    return staged->state_->place(swap);
  }
};

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

std::expected<StagedFile, FileError> StagedFile::open(const fs::path& target, const AtomicWrite& how) {
  return StagedFileAccess::open_by_path(target, how);
}

int StagedFile::fd() const { return state_ ? state_->file.get() : -1; }

fs::path StagedFile::temp() const {
  return state_ && !state_->temp.empty() ? state_->dir_path / state_->temp : fs::path();
}

std::expected<void, FileError> StagedFile::write(std::string_view bytes) {
  auto written = state_->write(bytes);
  if (!written) state_->drop();
  return written;
}

void StagedFile::hand_over() { state_->file.reset(); }

std::expected<void, FileError> StagedFile::place() {
  auto placed = state_->place(false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

const std::optional<fs::path>& StagedFile::lands_outside() const { return state_->outside; }

std::string FileError::text() const { return detail.empty() ? code.message() : detail; }

std::string temp_name_for(std::string_view name) {
  // The number always in 20 digits, so that a sweep tells the name from a
  // user's look-alike (".notes.2023-12.tmp") by its exact form.
  const std::string number = std::to_string(unguessable_number());
  return "." + std::string(name) + "." + std::to_string(::getpid()) + "-" + std::string(20 - number.size(), '0') +
         number + ".tmp";
}

std::expected<void, FileError> write_atomic(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  auto placed = StagedFileAccess::write_whole(StagedFileAccess::open_by_path(target, how), bytes, false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

std::expected<void, FileError> write_atomic_at(int dir_fd, const fs::path& dir_path, std::string_view name,
                                               std::string_view bytes, const AtomicWrite& how) {
  auto placed = StagedFileAccess::write_whole(StagedFileAccess::open_at(dir_fd, dir_path, name, how), bytes, false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

std::expected<std::optional<fs::path>, FileError> write_swapping(const fs::path& target, std::string_view bytes,
                                                                 const AtomicWrite& how) {
  return StagedFileAccess::write_whole(StagedFileAccess::open_by_path(target, how), bytes, true);
}

}  // namespace varu::base
