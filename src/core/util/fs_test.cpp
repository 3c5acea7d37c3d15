/*
 * Runs the file helpers against real folders and checks what is left on disk as well as what they
 * return. The disk tests work in a TempDir, and listing it with entries() afterwards shows a
 * temporary that a writer failed to remove. The write tests cover content, modes under a given
 * umask, errors and concurrent writers; the later ones cover unique folders, listings, copying,
 * path checks, stamps and reads with a size limit. The umask, the environment and the user id
 * belong to the whole process, so the tests that change them restore them or do so in a forked
 * child.
 */
#include "core/util/fs.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/check.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/settings.h"
#include "core/util/staged_file.h"
#include "core/util/temp_sweep.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {
namespace fs = std::filesystem;
using varu::testing::TempDir;

// Sorted because directory_iterator gives no fixed order, so that the result can be compared with
// a literal list. Hidden names are included, which matters here: the temporaries start with a dot,
// and a leftover one makes the comparison fail.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Follows links. The mask keeps the setuid, setgid and sticky bits along with the nine permission
// bits, so an unexpected special bit fails a comparison too. If stat fails, the expectation is
// recorded and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets the process umask for one scope.
struct UmaskScope {
  // umask() sets the new mask and returns the former one, so one call both switches and saves. The
  // mask is shared by all threads of the process, so a scope must not overlap with other threads
  // that create files.
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

// The name holds the pid, which the sweep reads back, and a random number
// in place of a counter, so that no other user can foresee the next name.
TEST(TempPathFor, SiblingNameWithPidAndRandomNumber) {
  fs::path target = "/data/sub/settings.json";
  fs::path a = temp_path_for(target);
  fs::path b = temp_path_for(target);
  EXPECT_EQ(a.parent_path(), target.parent_path());
  EXPECT_NE(a, b);
  std::string prefix = fmt::format(".settings.json.{}-", ::getpid());
  std::uint64_t largest = 0;
  for (const fs::path& p : {a, b}) {
    const std::string name = p.filename().string();
    ASSERT_TRUE(name.starts_with(prefix)) << p;
    ASSERT_TRUE(name.ends_with(".tmp")) << p;
    // Cuts the number out between the prefix and the four characters of ".tmp". With pid 42 and
    // the name ".settings.json.42-123.tmp", the prefix has 18 characters and the name 25, so 25 -
    // 18 - 4 = 3 characters remain: "123".
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    ASSERT_FALSE(number.empty()) << p;
    // Checked before stoull, which would stop quietly at the first character that is no digit and
    // throws on an empty text.
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << p;
    largest = std::max<std::uint64_t>(largest, std::stoull(number));
    EXPECT_EQ(temp_name_owner(name), ::getpid()) << p;
  }
  // Not a count from 0: of two random 64-bit numbers, one is past 2^32.
  EXPECT_GT(largest, 0xffffffffull);
  // A target without a final name contributes an empty name.
  EXPECT_TRUE(temp_path_for("").filename().string().starts_with(fmt::format("..{}-", ::getpid())));
  // A final ".." counts as no name either. Were it used as one, the result would start with four
  // dots instead of the two that surround the empty name.
  EXPECT_TRUE(temp_path_for("/x/..").filename().string().starts_with(fmt::format("..{}-", ::getpid())));
}

TEST(TempPathFor, InvalidUtf8NameIsReplaced) {
  // The literal is split after \xFF because "b" is a hex digit too and would otherwise be read as
  // part of the escape.
  fs::path p = temp_path_for(fs::path(std::string("a\xFF" "b")));
  // The three bytes EF BF BD are U+FFFD in UTF-8, the replacement character, standing where the
  // lone FF byte was. The valid characters around it are kept.
  EXPECT_TRUE(p.filename().string().starts_with(".a\xEF\xBF\xBD" "b.")) << p;
}

TEST(WriteAtomic, CreatesFoldersAndLeavesOnlyTheTarget) {
  TempDir tmp;
  fs::path target = tmp / "a/b/c/file.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("{\"x\":1}")));
  EXPECT_EQ(TempDir::read(target), "{\"x\":1}");
  // The whole folder is listed, not just the target looked up, since only a listing reveals a
  // temporary that stayed behind.
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"file.json"});

  // Replacing keeps one file; empty bytes give an empty file.
  ASSERT_TRUE(write_atomic(target, std::string_view()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"file.json"});

  const std::uint8_t raw[] = {0, 1, 2, 255};
  ASSERT_TRUE(write_atomic(target, std::span<const std::uint8_t>(raw)));
  // The length is passed because the bytes begin with a NUL: built from the bare literal, the
  // expected string would be empty.
  EXPECT_EQ(TempDir::read(target), std::string("\0\1\2\xFF", 4));
}

TEST(WriteAtomic, TargetThatIsAFolderFailsWithoutLeftovers) {
  TempDir tmp;
  fs::create_directories(tmp / "dir/inner");
  // A file can't be renamed over a folder, so the failure comes at the end of the write, when the
  // new bytes already sit in a temporary. That temporary has to be removed on this path as well.
  auto r = write_atomic(tmp / "dir", std::string_view("x"));
  ASSERT_FALSE(r);
  const auto* io = r.error().get<IoError>();
  ASSERT_NE(io, nullptr);
  // The error names the path the caller passed, not the temporary's, which would mean nothing to
  // whoever reads the message.
  EXPECT_EQ(io->path, tmp / "dir");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"dir"});
  EXPECT_TRUE(fs::is_directory(tmp / "dir/inner"));
}

TEST(WriteAtomic, ParentThatIsAFileNamesTheParent) {
  TempDir tmp;
  tmp.write("plain", "x");
  auto r = write_atomic(tmp / "plain/sub/f", std::string_view("y"));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<IoError>());
  // The path is that of the folder that couldn't be created, since the write never got as far as
  // the target "f" inside it.
  EXPECT_EQ(r.error().get<IoError>()->path, tmp / "plain/sub");
  EXPECT_EQ(TempDir::read(tmp / "plain"), "x");
}

TEST(WriteAtomic, PathWithNulIsAnInvalidInputIoError) {
  TempDir tmp;
  // The explicit length 3 keeps the NUL inside the name. Handed to a system call as a C string,
  // this path would end at "a" and name another file.
  auto r = write_atomic(tmp / std::string("a\0b", 3), std::string_view("x"));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<IoError>());
  EXPECT_EQ(r.error().get<IoError>()->source.code, std::errc::invalid_argument);
  // Not even a file called "a" exists, so the path was refused before any shortened form of it
  // reached the disk.
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(WriteAtomic, FailedWriteLeavesTheOldTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir tmp;
  fs::path target = tmp.write("ro/file", "old");
  // Creating, renaming and removing names needs write permission on the folder, not on the file.
  // Without it no temporary can be made beside the target, while the target itself can still be
  // read.
  fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = write_atomic(target, std::string_view("new"));
  // Given back before the first assertion, because a failed ASSERT leaves the test at once and the
  // folder's content couldn't be removed while it is read-only.
  fs::permissions(tmp / "ro", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<IoError>()->path, target);
  EXPECT_EQ(TempDir::read(target), "old");
}

TEST(WriteAtomic, UnopenableTempFileLeavesTheOldTarget) {
  TempDir tmp;
  // A name of 250 bytes is a file's, but its temporary's is past the
  // system's limit, so the temporary can't be made.
  const std::string long_name(250, 'f');
  fs::path target = tmp.write(long_name, "old");
  auto r = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<IoError>()->path, target);
  // The code is that of the temporary's name, although the path in the same error is the target,
  // whose own name is short enough.
  EXPECT_EQ(r.error().get<IoError>()->source.code, std::errc::filename_too_long);
  EXPECT_EQ(TempDir::read(target), "old");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{long_name});
}

TEST(WriteAtomic, ModeBitsFollowTheUmask) {
  struct Case {
    mode_t umask;
    unsigned shared;
    unsigned priv;
  };
  // A shared file gets 0666 without the mask's bits: 0666 less 022 is 0644, less 077 is 0600, less
  // 002 is 0664. A private file ends at 0600 under each of these masks.
  const Case cases[] = {{022, 0644, 0600}, {077, 0600, 0600}, {002, 0664, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
    TempDir tmp;
    // Declared after the TempDir, so the folder itself is made under the process's usual mask, and
    // the mask is back before the folder goes.
    UmaskScope scope(c.umask);
    // A new file follows the umask; a rewrite keeps the file's own mode.
    fs::path shared = tmp / "shared";
    ASSERT_TRUE(write_atomic(shared, std::string_view("new")));
    EXPECT_EQ(mode_of(shared), c.shared);
    // None of the three masks turns a new file's 0666 into 0710, so finding 0710 after the rewrite
    // proves that the mode came from the old file.
    ASSERT_EQ(::chmod(shared.c_str(), 0710), 0);
    ASSERT_TRUE(write_atomic(shared, std::string_view("newer")));
    EXPECT_EQ(mode_of(shared), 0710u);

    fs::path priv = tmp.write("secret", "old");
    // Starts from 0777, so the expected 0600 can only come from the writer narrowing the mode it
    // found.
    fs::permissions(priv, fs::perms::all);
    ASSERT_TRUE(write_private_file(priv, std::string_view("token")));
    EXPECT_EQ(mode_of(priv), c.priv);
    EXPECT_EQ(TempDir::read(priv), "token");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"secret", "shared"}));
  }
}

// Every writer, over a file the user gave each mode and over none, under
// umask 022: a rewrite keeps the file's mode, the secret writer narrows it
// to 0600 at most, a mode asked for keeps its group's and others' bits
// within the old file's, and a new file follows the umask.
TEST(WriteAtomic, EveryWriterKeepsTheModeTheUserGaveAFile) {
  using Writer = std::function<Status(const fs::path&)>;
  // One writer with the four modes it must leave behind. The file name is a column of its own
  // because save_settings_file takes a folder and chooses the name itself, so its row has to
  // expect "settings.json".
  struct Row {
    const char* writer;
    const char* file = "data.json";
    Writer write;
    // The mode after a rewrite of a 0600, a 0640 and a 0400 file, and of a
    // new one.
    unsigned after_0600, after_0640, after_0400, fresh;
  };
  constexpr std::string_view kBytes = "{\"token\":\"s3cret\"}\n";
  const std::uint8_t raw[] = {'{', '}', '\n'};
  // In the rows with a mode asked for, the owner's bits come from that mode and the others are cut
  // to what the old file allowed. 0755 over 0640 gives 0700 plus (0055 & 0040), so 0740; over 0400
  // nothing is left for group and others, so 0700. write_private_file intersects with 0600
  // instead: 0640 becomes 0600 and 0400 stays 0400.
  const Row rows[] = {
      {"write_atomic", "data.json", [&](const fs::path& f) { return write_atomic(f, kBytes); }, 0600, 0640, 0400, 0644},
      {"write_atomic of bytes (the data files' writer)", "data.json",
       [&](const fs::path& f) { return write_atomic(f, std::span<const std::uint8_t>(raw)); }, 0600, 0640, 0400, 0644},
      {"save_settings_file", "settings.json",
       [](const fs::path& f) { return save_settings_file(f.parent_path(), Settings{}); }, 0600, 0640, 0400, 0644},
      {"write_cache_file", "data.json", [&](const fs::path& f) { return write_cache_file(f, kBytes); }, 0600, 0640,
       0400, 0644},
      {"swap_cache_file", "data.json",
       [&](const fs::path& f) -> Status {
         auto swapped = swap_cache_file(f, kBytes);
         if (!swapped) return fail(std::move(swapped).error());
         // When something was replaced, the swap hands back a path that the caller now has to deal
         // with. It is removed here, or the listing at the end of the loop would find a second
         // file.
         if (*swapped) fs::remove(**swapped);
         return {};
       },
       0600, 0640, 0400, 0644},
      {"write_private_file", "data.json", [&](const fs::path& f) { return write_private_file(f, kBytes); }, 0600, 0600,
       0400, 0600},
      {"write_file_with_mode, no mode", "data.json",
       [&](const fs::path& f) { return write_file_with_mode(f, kBytes, std::nullopt); }, 0600, 0640, 0400, 0644},
      {"write_file_with_mode 0755", "data.json",
       [&](const fs::path& f) { return write_file_with_mode(f, kBytes, 0755); }, 0700, 0740, 0700, 0755},
      {"write_file_with_mode 0644", "data.json",
       [&](const fs::path& f) { return write_file_with_mode(f, kBytes, 0644); }, 0600, 0640, 0600, 0644},
      {"StagedFile", "data.json",
       [&](const fs::path& f) -> Status {
         // The three steps of a staged write: open, write the bytes, then place them at the
         // target. VARU_TRY leaves the lambda with the error of the step that failed.
         StagedFile staged = VARU_TRY(StagedFile::open(f));
         VARU_TRY_VOID(staged.write(kBytes));
         return staged.place();
       },
       0600, 0640, 0400, 0644},
  };
  UmaskScope scope(022);
  for (const Row& row : rows) {
    // Pairs the mode before the write with the mode expected after it. nullopt means that no file
    // exists beforehand, which selects the fresh column.
    const std::pair<std::optional<unsigned>, unsigned> cases[] = {
        {0600, row.after_0600}, {0640, row.after_0640}, {0400, row.after_0400}, {std::nullopt, row.fresh}};
    for (const auto& [before, after] : cases) {
      SCOPED_TRACE(fmt::format("{} over {}", row.writer, before ? fmt::format("{:04o}", *before) : "nothing"));
      TempDir tmp;
      const fs::path file = tmp / row.file;
      if (before) {
        tmp.write(row.file, "old");
        // chmod isn't subject to the umask, so the file has exactly the row's mode whatever mode
        // the helper created it with.
        ASSERT_EQ(::chmod(file.c_str(), *before), 0);
      }
      auto written = row.write(file);
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_EQ(mode_of(file), after);
      // Compared with the old content rather than with kBytes, because the settings writer and the
      // raw byte writer produce texts of their own.
      EXPECT_NE(TempDir::read(file), "old");
      EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{row.file});
    }
  }
}

// A reader of another user (uid 65534) lists the folder of a 0600 file
// and reads every file and temporary in it while the file is saved again
// and again: it never reads the secret, though it reads the folder's
// public file. Root only, to become that user.
TEST(WriteAtomic, AnotherUserNeverReadsTheSecretOfAFileBeingSaved) {
  if (::geteuid() != 0) GTEST_SKIP() << "the reader of another user needs root to become uid 65534";
  TempDir tmp;
  UmaskScope scope(022);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path folder = tmp / "server";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  constexpr std::string_view kSecret = "rcon.password=hunter2-never-shown";
  constexpr std::string_view kPublic = "motd=everyone may read this";
  const fs::path file = tmp.write("server/server.properties", std::string(kSecret) + "\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const fs::path open_file = tmp.write("server/motd.txt", kPublic);
  ASSERT_EQ(::chmod(open_file.c_str(), 0644), 0);
  // The child lists the folder through this handle, so the folders above
  // it need not be open to it.
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The handle is opened before the fork, so the child inherits it together with its right to list
  // the folder.
  ASSERT_TRUE(dir);
  // Carries no bytes. The parent closes its write end to say stop, and the same hangup reaches the
  // child if the parent dies, so the child can't outlive the test by much.
  auto stop = base::make_pipe();
  // Brings back one byte once the reader is under way and, at the end, its two counters.
  auto report = base::make_pipe();
  ASSERT_TRUE(stop && report);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here to _exit.
    stop->write.reset();
    // The order matters: supplementary groups and group ids need root's rights to change, so they
    // go first and the user id last. All three ids of each kind are set, so the child can't switch
    // back. The exit codes 2 to 5 tell which step failed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    std::uint64_t counts[2] = {0, 0};  // the secret's reads, the public file's
    // getdents64 fills the buffer with dirent64 records whose 64-bit fields need this alignment.
    alignas(8) char listing[8192];
    char bytes[4096];
    // The bound only makes sure that the loop ends by itself; normally the closed pipe ends it.
    for (long round = 0; round < 5'000'000; ++round) {
      // Started once the folder was read through once; then until told to
      // stop, or the test is gone.
      if (round == 1) {
        const char started = 's';
        if (::write(report->write.get(), &started, 1) != 1) ::_exit(3);
      }
      pollfd stopped{stop->read.get(), POLLIN, 0};
      // Polls without waiting. A result other than 0 means a hangup or an error, and either ends
      // the loop. Round 0 skips the check, so the folder is read through at least once.
      if (round > 0 && ::poll(&stopped, 1, 0) != 0) break;
      // Rewinds the folder handle, which stands at the end after a round; without this every later
      // round would see no entries.
      if (::lseek(dir.get(), 0, SEEK_SET) != 0) ::_exit(4);
      for (ssize_t n; (n = ::getdents64(dir.get(), listing, sizeof listing)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
          // Records vary in length, so the step to the next one is the record's own. It is taken
          // before any continue, or an entry that can't be opened would be tried forever.
          at += entry->d_reclen;
          // O_NOFOLLOW keeps the reader to files of this folder and O_NONBLOCK keeps it from
          // waiting on a special file. "." and ".." open as folders, but their read fails and they
          // are skipped below.
          const int fd = ::openat(dir.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          // The usual outcome for the 0600 file: the open is refused and nothing is counted.
          if (fd < 0) continue;
          // One buffer is enough to find the secret, since every text saved below begins with it.
          const ssize_t got = ::read(fd, bytes, sizeof bytes);
          ::close(fd);
          if (got <= 0) continue;
          const auto size = static_cast<std::size_t>(got);
          if (::memmem(bytes, size, kSecret.data(), kSecret.size())) ++counts[0];
          if (::memmem(bytes, size, kPublic.data(), kPublic.size())) ++counts[1];
        }
      }
    }
    ::_exit(::write(report->write.get(), counts, sizeof counts) == sizeof counts ? 0 : 5);
  }
  // The parent gives up its own copy of the write end. If it kept it, the read below would wait
  // forever should the child die before reporting.
  report->write.reset();
  char started = 0;
  ASSERT_EQ(::read(report->read.get(), &started, 1), 1) << "the reader didn't start";

  bool saved = true;
  // Stops at the first failed save but doesn't leave the test, so the child is still told to stop
  // and waited for.
  for (int i = 0; i < 300 && saved; ++i) {
    // The secret first, then enough bytes that a write takes a while.
    const std::string text = fmt::format("{}\nsave={}\n{}", kSecret, i, std::string(64 * 1024, '#'));
    // Takes the writers in turn by the remainder of i: 0 passes no mode, 1 asks for 0600, 2 is
    // write_atomic. Over 300 saves each gets 100.
    const Status done = i % 3 == 0   ? write_file_with_mode(file, text, std::nullopt)
                        : i % 3 == 1 ? write_file_with_mode(file, text, 0600)
                                     : write_atomic(file, text);
    EXPECT_TRUE(done) << done.error().to_string();
    saved = done.has_value();
  }
  // Closes the last write end, as the child closed its own copy at its start; this is what its
  // poll notices.
  stop->write.reset();
  std::uint64_t counts[2] = {0, 0};
  const ssize_t got = ::read(report->read.get(), counts, sizeof counts);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed: " << status;
  // Checked after the exit status, so that a reader that failed is reported by its exit code and
  // not merely by a short read.
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof counts));
  EXPECT_EQ(counts[0], 0u) << "reads of the secret by another user";
  // Guards the check above against passing for nothing: a reader that opened no file at all would
  // also report 0 reads of the secret.
  EXPECT_GT(counts[1], 0u) << "the reader never read the public file";
  EXPECT_EQ(mode_of(file), 0600u);
}

// A file of another user is refused by name and kept (chown needs root).
TEST(WritePrivateFile, LeavesWhatIsNotItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir tmp;
  const fs::path theirs = tmp.write("server.properties", "rcon.password=theirs\n");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  auto refused = write_private_file(theirs, std::string_view("rcon.password=ours\n"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find(theirs.string()), std::string::npos) << refused.error().to_string();
  EXPECT_NE(refused.error().to_string().find("another user"), std::string::npos) << refused.error().to_string();
  EXPECT_EQ(TempDir::read(theirs), "rcon.password=theirs\n");
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  // Replacing the file by a rename would have made it root's, so an unchanged owner shows that it
  // was left in place.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"server.properties"}));
}

TEST(WriteAtomic, ConcurrentWritersNeverMixContent) {
  TempDir tmp;
  fs::path target = tmp / "race.txt";
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each writer repeats a letter of its own, 'a' to 'd', so a file put together from two
      // writers would hold two letters.
      std::string body(64 * 1024, static_cast<char>('a' + w));
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_atomic(target, std::string_view(body)));
    });
  }
  // Destroying a jthread joins it, so all 40 writes are done before the target is read.
  writers.clear();
  std::string got = TempDir::read(target);
  ASSERT_EQ(got.size(), 64u * 1024);
  // Looks for a character that differs from the first. Which writer came last isn't fixed, so any
  // one letter is accepted.
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"race.txt"});
}

TEST(CreateUniqueDir, SuffixesCountFromTwoOnTheWantedName) {
  TempDir tmp;
  fs::path parent = tmp / "instances";
  // The parent doesn't exist yet; the call creates it as well.
  EXPECT_EQ(create_unique_dir(parent, "pack").value(), "pack");
  EXPECT_EQ(create_unique_dir(parent, "pack").value(), "pack-2");
  EXPECT_EQ(create_unique_dir(parent, "pack").value(), "pack-3");
  // A file of the wanted name is taken as well.
  tmp.write("instances/solo", "");
  EXPECT_EQ(create_unique_dir(parent, "solo").value(), "solo-2");
  EXPECT_EQ(entries(parent), (std::vector<std::string>{"pack", "pack-2", "pack-3", "solo", "solo-2"}));
  EXPECT_TRUE(fs::is_directory(parent / "pack-3"));
}

TEST(CreateUniqueDir, ConcurrentCallersGetDistinctFolders) {
  TempDir tmp;
  // Sized before the threads start, so that each writes to its own element and the vector never
  // moves beneath them.
  std::vector<std::string> names(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < names.size(); ++i)
      threads.emplace_back([&, i] { names[i] = create_unique_dir(tmp.path(), "srv").value(); });
  }
  // A set drops duplicates, so a size of 8 means that no two callers were given the same folder.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(CreateUniqueDir, Failures) {
  TempDir tmp;
  tmp.write("file", "");
  auto r = create_unique_dir(tmp / "file", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<IoError>()->path, tmp / "file");

  // A name that could lead out of the parent or hide a part behind a NUL is refused as invalid
  // input, before the disk is asked. The last one carries its length so that the NUL stays in it.
  for (std::string_view bad : std::initializer_list<std::string_view>{"a/b", "../up", "/abs", std::string_view("a\0b", 3)}) {
    auto refused = create_unique_dir(tmp.path(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().is<InvalidInputError>()) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "up"));
}

TEST(CreateUniqueDir, DotNamesStayBelowTheParent) {
  TempDir tmp;
  fs::path parent = tmp / "p";
  // ".." below the parent always exists, so it counts as taken and gets the suffix, which turns it
  // into an ordinary name. The empty name stands for the parent itself and becomes "-2" in the
  // same way.
  EXPECT_EQ(create_unique_dir(parent, "..").value(), "..-2");
  EXPECT_EQ(create_unique_dir(parent, "").value(), "-2");
  EXPECT_EQ(entries(parent), (std::vector<std::string>{"-2", "..-2"}));
}

TEST(ListFolder, KeepsTheAskedKindsByTheEntrysOwnType) {
  TempDir tmp;
  ASSERT_TRUE(write_atomic(tmp / "list" / "file.txt", "x"));
  fs::create_directories(tmp / "list" / "folder" / "inner");
  fs::create_directory_symlink(tmp / "list" / "folder", tmp / "list" / "folder-link");
  fs::create_symlink(tmp / "list" / "file.txt", tmp / "list" / "file-link");
  auto names = [&](EntryKinds kinds) {
    const FolderListing listing = list_folder(tmp / "list", kinds);
    EXPECT_FALSE(listing.error) << listing.error.message();
    std::set<std::string> out;
    for (const auto& e : listing.entries) out.insert(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(names(EntryKinds::All), (std::set<std::string>{"file.txt", "folder", "folder-link", "file-link"}));
  // The link to a folder isn't among the folders and the link to a file isn't among the files: a
  // link's own type is neither, so only All shows them.
  EXPECT_EQ(names(EntryKinds::Folders), (std::set<std::string>{"folder"}));
  EXPECT_EQ(names(EntryKinds::Files), (std::set<std::string>{"file.txt"}));
  // The paths are the folder's own path joined with each name, and a link to
  // a folder is listed through.
  EXPECT_EQ(folder_paths(tmp / "list" / "folder"), (std::vector<fs::path>{tmp / "list" / "folder" / "inner"}));
  // The link's name stays in the result instead of the folder it leads to.
  EXPECT_EQ(folder_paths(tmp / "list" / "folder-link"),
            (std::vector<fs::path>{tmp / "list" / "folder-link" / "inner"}));
  EXPECT_TRUE(folder_has_entries(tmp / "list"));
  EXPECT_FALSE(folder_has_entries(tmp / "list" / "folder" / "inner"));
}

TEST(ListFolder, AFolderThatCantBeOpenedIsAnErrorWithNoEntries) {
  TempDir tmp;
  ASSERT_TRUE(write_atomic(tmp / "file", "x"));
  struct Case {
    const char* name;
    fs::path folder;
    std::errc error;
  } cases[] = {
      {"missing", tmp / "missing", std::errc::no_such_file_or_directory},
      {"a file", tmp / "file", std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    const FolderListing listing = list_folder(c.folder);
    EXPECT_EQ(listing.error, c.error) << c.name;
    EXPECT_TRUE(listing.entries.empty()) << c.name;
    EXPECT_TRUE(folder_paths(c.folder).empty()) << c.name;
    // The two shorthands give the same answer for a folder that can't be opened as for an empty
    // one. A caller that must tell them apart needs list_folder and its error.
    EXPECT_FALSE(folder_has_entries(c.folder)) << c.name;
  }
}

TEST(FileHelpers, StopTheProcessOnAWorkerPoolThread) {
#if !VARU_DCHECK_IS_ON
  GTEST_SKIP() << "checks are off in optimised builds";
#else
  // In this style the child starts the program anew instead of only forking, which matters as the
  // runtime has threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each death test's child runs this test again from its start and dies in
  // it: it works in the parent's folder, which the parent removes, instead of
  // leaving a folder of its own behind.
  constexpr const char* kInherited = "VARU_FS_DEATH_TEST_DIR";
  // Filled only in the parent, so that the child, which finds the folder in the environment,
  // doesn't remove it when it ends.
  std::optional<TempDir> own;
  fs::path dir;
  if (const char* inherited = std::getenv(kInherited)) {
    dir = inherited;
  } else {
    own.emplace();
    dir = own->path();
    ::setenv(kInherited, dir.c_str(), 1);
  }
  ASSERT_TRUE(write_atomic(dir / "there", "x"));
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"write_atomic", [&] { core::ignore(write_atomic(dir / "a", "x"), "the process stops first"); }},
      {"create_unique_dir", [&] { core::ignore(create_unique_dir(dir, "b"), "the process stops first"); }},
      {"read_whole_file", [&] { core::ignore(read_whole_file(dir / "there"), "the process stops first"); }},
      {"copy_remaining_bytes",
       [&] {
         const base::UniqueFd in(::open((dir / "there").c_str(), O_RDONLY | O_CLOEXEC));
         const base::UniqueFd out(::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
         core::ignore(copy_remaining_bytes(in.get(), out.get()), "the process stops first");
       }},
  };
  // A child passes over the death tests that aren't its own but runs the blocking calls between
  // them again, in the shared folder. So each call has to bear repetition: the write replaces, the
  // unique folder takes the next suffix and the copy truncates.
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          async::Runtime rt(async::Runtime::Options{.workers = 1});
          core::ignore(rt.spawn(c.call).join(async::Until::forever()), "the process stops first");
        },
        "blocking work on a worker-pool thread")
        << c.name;
    // On the blocking pool the same call is fine.
    async::Runtime rt(async::Runtime::Options{.workers = 1});
    EXPECT_TRUE(rt.spawn_blocking(c.call).join(async::Until::forever())) << c.name;
  }
  // The variable names a folder that is about to be removed. Left set, it would send a repeated
  // run of this test into it.
  if (own) ::unsetenv(kInherited);
#endif
}

TEST(CopyRemainingBytes, FromTheOffsetsOntoAFileOrAPipe) {
  TempDir tmp;
  // Larger than one buffer, so the copy through a buffer takes several turns.
  std::string bytes(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never lines up with a buffer sized by a
  // power of two, and a block that is skipped or doubled shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const base::UniqueFd in(::open(tmp.write("in", bytes).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::lseek(in.get(), 5, SEEK_SET), 5);
  const base::UniqueFd out(::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // Puts the target's offset at 4, so the copy has to go on from there rather than start at 0.
  ASSERT_EQ(::write(out.get(), "head", 4), 4);
  EXPECT_EQ(copy_remaining_bytes(in.get(), out.get()), bytes.size() - 5);
  EXPECT_EQ(TempDir::read(tmp / "out"), "head" + bytes.substr(5));
  EXPECT_EQ(copy_remaining_bytes(in.get(), out.get()), 0u) << "nothing is left at the end";

  // The kernel doesn't copy onto a pipe: the buffer does.
  auto pipe = base::make_pipe();
  ASSERT_TRUE(pipe);
  std::string piped;
  // A pipe holds far less than 3 MiB, so without a reader on another thread the copy would wait
  // forever.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(pipe->read.get(), buf, sizeof buf)) > 0;)
      piped.append(buf, static_cast<std::size_t>(n));
  });
  ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(copy_remaining_bytes(in.get(), pipe->write.get()), bytes.size());
  // The reader's loop ends only when every write end is closed, so this has to come before the
  // join.
  pipe->write.reset();
  reader.join();
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of bytes.
  EXPECT_TRUE(piped == bytes) << piped.size();

  // A target opened for reading only: its errno.
  const base::UniqueFd read_only(::open((tmp / "out").c_str(), O_RDONLY | O_CLOEXEC));
  // Back to the start, because with nothing left to copy the call would return 0 and never try the
  // write that fails.
  ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(copy_remaining_bytes(in.get(), read_only.get()), std::unexpected(EBADF));
}

TEST(CheckedRelativePath, AcceptsAndNormalises) {
  struct Case {
    std::string_view rel;
    std::string_view joined;
  };
  // Empty parts and "." parts are dropped: "./a//b/./c/" becomes "a/b/c". Three dots and a leading
  // dot are ordinary names, and a colon is allowed.
  const Case cases[] = {
      {"a/b.jar", "a/b.jar"},
      {"./a//b/./c/", "a/b/c"},
      {"org/x:y/z", "org/x:y/z"},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    auto r = checked_relative_path("/root", c.rel);
    ASSERT_TRUE(r) << c.rel;
    EXPECT_EQ(*r, fs::path("/root") / fs::path(c.joined)) << c.rel;
  }
}

TEST(CheckedRelativePath, RefusesUnsafe) {
  // Any ".." part is refused, even in "a/../b", which would stay below the root, and so is any
  // backslash. A path that names nothing below the root, such as "" or "./.", is refused too. The
  // last two keep their NUL through the explicit length.
  for (std::string_view rel : std::initializer_list<std::string_view>{"", ".", "./.", "..", "a/../b", "a/..", "/etc/passwd", "//x", "a\\b", "\\", "a/b\\..",
                               "../root/x", std::string_view("..\0x", 4), std::string_view("a\0", 2)}) {
    auto r = checked_relative_path("/root", rel);
    ASSERT_FALSE(r) << rel;
    const auto* e = r.error().get<InvalidInputError>();
    ASSERT_NE(e, nullptr) << rel;
    EXPECT_EQ(e->message, fmt::format("Unsafe path \"{}\".", rel));
  }
}

TEST(FileStamp, MissingFileLinksAndChanges) {
  TempDir tmp;
  EXPECT_FALSE(file_stamp(tmp / "missing"));

  fs::path file = tmp.write("f", "12345");
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time to a known value with a nanosecond part.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto stamp = file_stamp(file);
  ASSERT_TRUE(stamp);
  // The stamp is the modification time in seconds and nanoseconds, then the size: "12345" has 5
  // bytes.
  EXPECT_EQ(*stamp, (FileStamp{1'700'000'000, 123'456'789, 5}));

  fs::create_symlink(file, tmp / "link");
  // The link is followed, so it has its target's stamp; by the same rule the dangling link below
  // has none.
  EXPECT_EQ(file_stamp(tmp / "link"), stamp);
  fs::create_symlink(tmp / "missing", tmp / "dangling");
  EXPECT_FALSE(file_stamp(tmp / "dangling"));

  // One byte longer, so the size alone already makes the stamp differ, however coarse the file
  // system's clock is.
  ASSERT_TRUE(write_atomic(file, std::string_view("123456")));
  EXPECT_NE(file_stamp(file), stamp);
}

}  // namespace
}  // namespace varu::core

namespace varu::core {
namespace {

TEST(ReadFile, MissingIsNothingOtherFailuresAreErrors) {
  varu::testing::TempDir tmp;
  auto file = tmp.write("a.bin", std::string("x\0y", 3));
  std::filesystem::create_directories(tmp / "folder");

  EXPECT_EQ(*read_whole_file(file), std::string("x\0y", 3));
  // Two layers: the outer * takes the value of a call that succeeded, the inner one the content of
  // a file that was there.
  EXPECT_EQ(**read_file_if_present(file), std::string("x\0y", 3));
  EXPECT_EQ(*read_file_if_present(tmp / "missing"), std::nullopt);
  EXPECT_TRUE(read_whole_file(tmp / "missing").error().is<IoError>());
  // A folder in the file's place is a failure, not an absent file.
  auto folder = read_file_if_present(tmp / "folder");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is<IoError>());
}

TEST(ReadFile, OrWarnLogsWhatItCouldntReadButNotAnAbsentFile) {
  varu::testing::TempDir tmp;
  varu::testing::LogCapture logs(tmp, "varu_core::test=warn");
  auto file = tmp.write("a.bin", "bytes");
  std::filesystem::create_directories(tmp / "folder");
  EXPECT_EQ(read_file_or_warn(file, "varu_core::test"), "bytes");
  EXPECT_EQ(read_file_or_warn(tmp / "missing", "varu_core::test"), std::nullopt);
  // Counted before the failing reads below, so it shows that neither the file read nor the absent
  // one left a warning.
  EXPECT_EQ(logs.count("not read"), 0u);
  EXPECT_EQ(read_file_or_warn(tmp / "folder", "varu_core::test"), std::nullopt);
  // The file has 5 bytes and the limit is 2, so a file that is too large is logged like any other
  // that couldn't be read.
  EXPECT_EQ(read_file_or_warn(file, "varu_core::test", 2), std::nullopt);
  EXPECT_EQ(logs.count((tmp / "folder").string() + " not read: "), 1u);
  EXPECT_EQ(logs.count(file.string() + " not read: "), 1u);
}

}  // namespace
}  // namespace varu::core

namespace varu::core {
namespace {

TEST(ReadFile, SizeLimitAndFileTypes) {
  varu::testing::TempDir tmp;
  auto file = tmp.write("a.bin", std::string(1000, 'x'));
  struct Case {
    std::uint64_t limit;
    bool over;
  } cases[] = {{999, true}, {1000, false}, {1001, false}, {0, true}};
  // The limit itself is still allowed: 1000 bytes pass at 1000 and fail at 999. A limit of 0 means
  // no bytes, not unlimited.
  for (const auto& c : cases) {
    auto r = read_whole_file(file, c.limit);
    EXPECT_EQ(!r && is_over_limit(r.error()), c.over) << c.limit;
    if (!c.over) {
      EXPECT_EQ(r->size(), 1000u) << c.limit;
    }
  }
  // An empty file is within any limit.
  EXPECT_EQ(*read_whole_file(tmp.write("empty", ""), 0), "");

  // A FIFO fails at once instead of waiting for a writer, through a link too.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(tmp / "fifo", tmp / "link");
  for (const char* name : {"fifo", "link"}) {
    auto r = read_file_if_present(tmp / name);
    ASSERT_FALSE(r) << name;
    ASSERT_TRUE(r.error().is<IoError>()) << name;
    // The type check applies to what the link leads to, so both names end in the same text.
    EXPECT_EQ(r.error().get<IoError>()->source.text, "not a regular file") << name;
  }
}

}  // namespace
}  // namespace varu::core
