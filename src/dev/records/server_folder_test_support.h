// Test support: a server's folder that another local user can write, that
// user swapping a folder in it for a link to a folder of the test's user
// outside while the test writes there, and the whole content of a folder,
// to tell that nothing outside the server's folder was written or removed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev::testing {

// Who swaps: a thread of the test's own process (the race as any user can
// show it), or a child process dropped to nobody (another user, as root).
enum class Swapper { Thread, OtherUser };

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// The swaps, in system calls only (they run in a forked child too): the
// real folder `name` and the link `link` beside it exchanged in one step
// (the name never misses), until `stop_fd` is readable or closed, or
// `bound` swaps; then the real folder is put back under its name. Gives
// how many swaps were made; "s" goes to `ready_fd` at the first one.
inline std::int64_t swap_until_stopped(int dir_fd, const char* name, const char* link, int stop_fd, int ready_fd,
                                       std::int64_t bound) {
  std::int64_t n = 0;
  while (n < bound) {
    pollfd stop{.fd = stop_fd, .events = POLLIN, .revents = 0};
    if (::poll(&stop, 1, 0) != 0) break;
    if (::renameat2(dir_fd, name, dir_fd, link, RENAME_EXCHANGE) != 0) break;
    if (++n == 1 && ::write(ready_fd, "s", 1) != 1) break;
  }
  if (n == 0 && ::write(ready_fd, "e", 1) != 1) return 0;
  if (n % 2 == 1) ::renameat2(dir_fd, name, dir_fd, link, RENAME_EXCHANGE);
  return n;
}

// The swaps while the act under test removes the folder and renames a new
// one into place (a restore), in system calls only: as `swap_until_stopped`,
// but a name found missing gets a link to `outside` put there (as another
// user would), and once the act has removed the link, leaving only
// folders, a new one is made beside them ("{link}-{k}") to swap with. The
// folders are left where the swaps end.
inline std::int64_t swap_through_removals(int dir_fd, const char* name, const char* link, const char* outside,
                                          int stop_fd, int ready_fd, std::int64_t bound) {
  char current[256] = {};
  std::size_t base = 0;
  while (link[base] != '\0' && base + 24 < sizeof current) {
    current[base] = link[base];
    ++base;
  }
  const auto is_link = [&](const char* entry) {
    struct stat st {};
    return ::fstatat(dir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  };
  std::int64_t n = 0;
  unsigned made = 0;
  while (n < bound) {
    pollfd stop{.fd = stop_fd, .events = POLLIN, .revents = 0};
    if (::poll(&stop, 1, 0) != 0) break;
    if (::renameat2(dir_fd, name, dir_fd, current, RENAME_EXCHANGE) != 0) {
      if (errno != ENOENT) break;
      [[maybe_unused]] const int put = ::symlinkat(outside, dir_fd, name);
      continue;
    }
    if (++n == 1 && ::write(ready_fd, "s", 1) != 1) break;
    if (is_link(name) || is_link(current)) continue;
    // "{link}-{k}": the digits written backwards, then turned.
    std::size_t end = base;
    current[end++] = '-';
    for (unsigned k = ++made; k != 0; k /= 10) current[end++] = static_cast<char>('0' + k % 10);
    for (std::size_t a = base + 1, b = end - 1; a < b; ++a, --b) std::swap(current[a], current[b]);
    current[end] = '\0';
    if (::symlinkat(outside, dir_fd, current) != 0) break;
  }
  if (n == 0 && ::write(ready_fd, "e", 1) != 1) return 0;
  return n;
}

// A team member (nobody, in its group, a forked child making system calls
// only) exchanging `a` and `b` in `folder` in one step, again and again,
// from its first exchange (awaited by the constructor; `started` says it
// came) until it is destroyed. `pause` stops it with both folders back in
// their own places (awaited), `resume` lets it go on: what a test must see
// happen without the race runs between them, whatever the scheduler does.
class TeamExchange {
 public:
  TeamExchange(const std::filesystem::path& folder, const char* a, const char* b) {
    auto control = base::make_pipe(O_CLOEXEC);
    auto ready = base::make_pipe(O_CLOEXEC);
    const base::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!control || !ready || !dir) return;
    const pid_t member = ::fork();
    if (member < 0) return;
    if (member == 0) {
      ::close(control->write.get());
      const gid_t groups[] = {kOtherGroup};
      if (::syscall(SYS_setgroups, 1, groups) != 0 ||
          ::syscall(SYS_setresgid, kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
          ::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
      bool swapped = false;
      for (std::int64_t n = 0;; ++n) {
        pollfd asked{.fd = control->read.get(), .events = POLLIN, .revents = 0};
        if ((n & 63) == 0 && ::poll(&asked, 1, 0) != 0) {
          char word = 0;
          if (::read(control->read.get(), &word, 1) != 1) ::_exit(0);  // the test closed it: the end
          // A pause: each folder back in its place, said, then a wait for
          // the word to go on (or the end).
          if (swapped && ::renameat2(dir.get(), a, dir.get(), b, RENAME_EXCHANGE) != 0) ::_exit(3);
          swapped = false;
          if (::write(ready->write.get(), "p", 1) != 1) ::_exit(4);
          if (::read(control->read.get(), &word, 1) != 1) ::_exit(0);
        }
        if (::renameat2(dir.get(), a, dir.get(), b, RENAME_EXCHANGE) != 0) ::_exit(3);
        swapped = !swapped;
        if (n == 0 && ::write(ready->write.get(), "s", 1) != 1) ::_exit(4);
      }
    }
    pid_ = member;
    control_ = std::move(control->write);
    ready->write.reset();
    ready_ = std::move(ready->read);
    char first = 0;
    started_ = ::read(ready_.get(), &first, 1) == 1;
  }
  TeamExchange(const TeamExchange&) = delete;
  TeamExchange& operator=(const TeamExchange&) = delete;
  ~TeamExchange() {
    if (pid_ <= 0) return;
    control_.reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return started_; }

  // Stops the exchanges with each folder in its own place; false when the
  // member is gone.
  bool pause() {
    char said = 0;
    return pid_ > 0 && ::write(control_.get(), "p", 1) == 1 && ::read(ready_.get(), &said, 1) == 1 && said == 'p';
  }
  // Lets the exchanges go on after `pause`.
  bool resume() { return pid_ > 0 && ::write(control_.get(), "r", 1) == 1; }

 private:
  pid_t pid_ = -1;
  base::UniqueFd control_;
  base::UniqueFd ready_;
  bool started_ = false;
};

// A team member (nobody, in its group, a forked child making system calls
// only) exchanging `a` and `b` in `folder` in one step, as the test says:
// `once` one exchange, `run` exchanges again and again until `pause`, which
// answers whether `a` and `b` stand exchanged then (each pause waits for
// the member's answer, so what stands where is known whatever the
// scheduling). `home` puts both back under their names. On its end the
// member puts them back and leaves. Every step is false when the member
// couldn't make it (or is gone).
class SteppedExchange {
 public:
  SteppedExchange(const std::filesystem::path& folder, const char* a, const char* b) {
    auto orders = base::make_pipe(O_CLOEXEC);
    auto answers = base::make_pipe(O_CLOEXEC);
    const base::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!orders || !answers || !dir) return;
    const pid_t member = ::fork();
    if (member < 0) return;
    if (member == 0) {
      ::close(orders->write.get());
      ::close(answers->read.get());
      const gid_t groups[] = {kOtherGroup};
      if (::syscall(SYS_setgroups, 1, groups) != 0 ||
          ::syscall(SYS_setresgid, kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
          ::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
      const int in = orders->read.get(), out = answers->write.get();
      bool exchanged = false, running = false;
      const auto swap = [&] {
        if (::renameat2(dir.get(), a, dir.get(), b, RENAME_EXCHANGE) != 0) ::_exit(3);
        exchanged = !exchanged;
      };
      for (;;) {
        pollfd order{.fd = in, .events = POLLIN, .revents = 0};
        if (::poll(&order, 1, running ? 0 : -1) == 0) {
          swap();
          continue;
        }
        char what = 0;
        if (::read(in, &what, 1) != 1) {
          if (exchanged) swap();
          ::_exit(0);
        }
        char said = 'k';
        if (what == 'o') swap();
        if (what == 'r') running = true;
        if (what == 'p') {
          running = false;
          said = exchanged ? 'x' : 'h';
        }
        if (what == 'h' && exchanged) swap();
        if (::write(out, &said, 1) != 1) ::_exit(4);
      }
    }
    pid_ = member;
    orders_ = std::move(orders->write);
    answers_ = std::move(answers->read);
  }
  SteppedExchange(const SteppedExchange&) = delete;
  SteppedExchange& operator=(const SteppedExchange&) = delete;
  ~SteppedExchange() {
    if (pid_ <= 0) return;
    orders_.reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool once() { return order('o') == 'k'; }
  bool run() { return order('r') == 'k'; }
  // Whether `a` and `b` stand exchanged, once the member has stopped;
  // none when it didn't answer.
  std::optional<bool> pause() {
    const char said = order('p');
    if (said != 'x' && said != 'h') return std::nullopt;
    return said == 'x';
  }
  bool home() { return order('h') == 'k'; }

 private:
  char order(char what) {
    if (pid_ <= 0 || ::write(orders_.get(), &what, 1) != 1) return 0;
    pollfd answer{.fd = answers_.get(), .events = POLLIN, .revents = 0};
    char said = 0;
    if (::poll(&answer, 1, static_cast<int>(varu::testing::timeouts::process().count())) != 1 ||
        ::read(answers_.get(), &said, 1) != 1)
      return 0;
    return said;
  }

  pid_t pid_ = -1;
  base::UniqueFd orders_, answers_;
};

// The folder `name` of the server's folder `server` (made here, writable by
// all, given to nobody when nobody swaps) swapped again and again with a
// link to `outside`, from the construction until `stop` or 100,000
// swaps. The swapper starts once the constructor returns; `started` says
// whether it made its first swap.
class FolderSwap {
 public:
  // `through_removals`: the swaps of `swap_through_removals`.
  FolderSwap(const std::filesystem::path& server, const std::string& name, const std::filesystem::path& outside,
             Swapper who, bool through_removals = false)
      : name_(name), link_("." + name + "-link"), outside_(outside.string()), through_removals_(through_removals) {
    std::filesystem::create_directory(server / name_);
    ::chmod((server / name_).c_str(), 0777);
    if (who == Swapper::OtherUser && ::lchown((server / name_).c_str(), kOtherUser, kOtherGroup) != 0) return;
    real_ = base::UniqueFd(::open((server / name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    dir_ = base::UniqueFd(::open(server.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto stop = base::make_pipe(O_CLOEXEC);
    auto ready = base::make_pipe(O_CLOEXEC);
    if (!real_ || !dir_ || !stop || !ready) return;
    stop_read_ = std::move(stop->read);
    stop_write_ = std::move(stop->write);
    ready_read_ = std::move(ready->read);
    ready_write_ = std::move(ready->write);
    if (who == Swapper::Thread) {
      if (::symlinkat(outside_.c_str(), dir_.get(), link_.c_str()) != 0) return;
      thread_ = std::thread([this] { swaps_ = swaps(); });
    } else {
      child_ = ::fork();
      if (child_ == 0) {
        // Nobody, with no group of root's: only what the folder's mode lets others do.
        const gid_t groups[] = {kOtherGroup};
        if (::syscall(SYS_setgroups, 1, groups) != 0 ||
            ::syscall(SYS_setresgid, kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
            ::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::symlinkat(outside_.c_str(), dir_.get(), link_.c_str()) != 0) {
          [[maybe_unused]] const ssize_t said = ::write(ready_write_.get(), "e", 1);
          ::_exit(2);
        }
        const std::int64_t n = swaps();
        [[maybe_unused]] const ssize_t said = ::write(ready_write_.get(), &n, sizeof n);
        ::_exit(0);
      }
      if (child_ < 0) return;
    }
    pollfd ready_poll{.fd = ready_read_.get(), .events = POLLIN, .revents = 0};
    char first = 0;
    started_ = ::poll(&ready_poll, 1, static_cast<int>(varu::testing::timeouts::process().count())) == 1 &&
               ::read(ready_read_.get(), &first, 1) == 1 && first == 's';
  }
  FolderSwap(const FolderSwap&) = delete;
  FolderSwap& operator=(const FolderSwap&) = delete;
  ~FolderSwap() { stop(); }

  bool started() const { return started_; }
  // The real folder, open wherever its name stands now: for the test's own
  // writes into it.
  int real_folder() const { return real_.get(); }

  // Ends the swaps, the real folder back under its name; gives how many
  // were made.
  std::int64_t stop() {
    if (!stop_write_) return swaps_;
    stop_write_.reset();
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) {
      pollfd done{.fd = ready_read_.get(), .events = POLLIN, .revents = 0};
      std::int64_t n = 0;
      if (::poll(&done, 1, static_cast<int>(varu::testing::timeouts::process().count())) == 1 &&
          ::read(ready_read_.get(), &n, sizeof n) == static_cast<ssize_t>(sizeof n))
        swaps_ = n;
      int status = 0;
      ::waitpid(child_, &status, 0);
      child_ = -1;
    }
    return swaps_;
  }

 private:
  static constexpr std::int64_t kBound = 100'000;

  std::int64_t swaps() {
    if (through_removals_)
      return swap_through_removals(dir_.get(), name_.c_str(), link_.c_str(), outside_.c_str(), stop_read_.get(),
                                   ready_write_.get(), kBound);
    return swap_until_stopped(dir_.get(), name_.c_str(), link_.c_str(), stop_read_.get(), ready_write_.get(), kBound);
  }

  std::string name_, link_, outside_;
  bool through_removals_ = false;
  base::UniqueFd real_, dir_, stop_read_, stop_write_, ready_read_, ready_write_;
  std::thread thread_;
  pid_t child_ = -1;
  std::int64_t swaps_ = 0;
  bool started_ = false;
};

// Every entry below `folder`, links not followed: its path from the folder
// and what it is (its type and inode, a file's bytes, a link's target).
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::vector<std::filesystem::path> todo{folder};
  while (!todo.empty()) {
    const std::filesystem::path here = todo.back();
    todo.pop_back();
    for (const auto& entry : core::list_folder(here).entries) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      std::string what = fmt::format("{:o} {}", st.st_mode & S_IFMT, st.st_ino);
      if (S_ISDIR(st.st_mode)) todo.push_back(entry.path());
      if (S_ISREG(st.st_mode)) what += " " + varu::testing::TempDir::read(entry.path());
      if (S_ISLNK(st.st_mode)) what += " -> " + std::filesystem::read_symlink(entry.path()).string();
      out[entry.path().lexically_relative(folder).string()] = std::move(what);
    }
  }
  return out;
}

// A server's folder as others may write it: its mode and group.
struct SharedFolder {
  std::string name;
  mode_t mode;
  gid_t group;  // of the folder; the test's own when it is ours
};

// The folders another user can write: anyone's, anyone's with the sticky
// bit, a team's (set-group-id, writable by the group nobody is in).
inline std::vector<SharedFolder> shared_folders() {
  return {{"a folder anyone can write", 0777, ::getegid()},
          {"a sticky folder anyone can write", 01777, ::getegid()},
          {"a team folder of nobody's group", 02775, kOtherGroup}};
}

// Makes `folder` such a folder.
inline void share_folder(const std::filesystem::path& folder, const SharedFolder& shared) {
  std::filesystem::create_directories(folder);
  EXPECT_EQ(::chown(folder.c_str(), ::geteuid(), shared.group), 0) << folder;
  EXPECT_EQ(::chmod(folder.c_str(), shared.mode), 0) << folder;
}

// Runs `write` (its answer: whether it wrote) `times` times while `who`
// swaps the folder `swapped` of `server` for a link to `mine`, a folder of
// the test's user outside it; then nothing in `mine` was written or
// removed, no copy of `secret` lies there, and some writes went through
// (once the `times` are done, the writes go on until one does).
// `through_removals`: the swaps go on while the writes remove the folder
// and put a new one under its name (`swap_through_removals`).
inline void expect_writes_stay_inside(const std::filesystem::path& server, const std::string& swapped,
                                      const std::filesystem::path& mine, Swapper who, std::string_view secret,
                                      int times, const std::function<bool(FolderSwap&)>& write,
                                      bool through_removals = false) {
  const auto before = folder_tree(mine);
  int written = 0;
  std::int64_t swaps = 0;
  {
    FolderSwap swap(server, swapped, mine, who, through_removals);
    ASSERT_TRUE(swap.started()) << "the swaps didn't start";
    // A swapper kept off the processor with the link in place refuses every
    // write: then the writes go on until one goes through.
    const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
    for (int i = 0; i < times || (written == 0 && std::chrono::steady_clock::now() < deadline); ++i)
      written += write(swap) ? 1 : 0;
    swaps = swap.stop();
  }
  SCOPED_TRACE(fmt::format("{} of {} writes went through, {} swaps", written, times, swaps));
  const auto after = folder_tree(mine);
  EXPECT_EQ(after, before);
  for (const auto& [path, what] : after) EXPECT_EQ(what.find(secret), std::string::npos) << path;
  EXPECT_GT(written, 0);
}

}  // namespace varu::dev::testing
