/*
 * Checks the file store against real files in temporary folders: the exact text and mode, the
 * handling of damaged files, migration, and the choice of store by environment variable. The last
 * test forks a child that keeps rewriting secrets.json and accounts.json, kills it and reads both
 * files back. The checks rely on `std::map` order, which fixes both the order of the written
 * records and the order in which migration saves them.
 */
#include "auth/secrets/file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "auth/records.h"
#include "core/util/fs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::auth {
namespace {

namespace fs = std::filesystem;

// A record with one token and a fixed expiry of 100, so the expected file text can be spelled out
// in full.
Secrets with_minecraft(std::string_view token) {
  Secrets s;
  s.minecraft = ExpiringToken{SecretText(token), 100};
  return s;
}

// Keeps the nine permission bits and drops the file type. The zeroed struct makes a missing file
// give mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileStore, WritesSortedIndentedPrivateAndRemovesWhenEmpty) {
  varu::testing::TempDir dir;
  const auto path = dir / "secrets.json";
  // Starts from a valid but empty object, so the first save reads it as no records and sets
  // nothing aside.
  dir.write("secrets.json", "{}");
  ::chmod(path.c_str(), 0644);
  FileStore store(path);
  // Saved out of order on purpose. The map sorts by byte value, so "B" (66) comes before "a" (97)
  // and "b" (98).
  for (const char* id : {"b", "B", "a"}) ASSERT_TRUE(store.save(id, with_minecraft(id)));
  EXPECT_EQ(varu::testing::TempDir::read(path),
            "{\n  \"B\": {\n    \"minecraft\": {\n      \"token\": \"B\",\n      \"expiresAt\": 100\n    }\n  },\n"
            "  \"a\": {\n    \"minecraft\": {\n      \"token\": \"a\",\n      \"expiresAt\": 100\n    }\n  },\n"
            "  \"b\": {\n    \"minecraft\": {\n      \"token\": \"b\",\n      \"expiresAt\": 100\n    }\n  }\n}");
  // The file was made 0644 above, so this shows that a save doesn't keep the mode of the file it
  // replaces.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ((*store.load("a"))->minecraft->token.view(), "a");

  // Deleting an id without a record leaves the file untouched.
  const auto before = fs::last_write_time(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // so that a rewrite would show in the time
  ASSERT_TRUE(store.remove("zzz"));
  EXPECT_EQ(fs::last_write_time(path), before);

  for (const char* id : {"a", "b", "B"}) ASSERT_TRUE(store.remove(id));
  EXPECT_FALSE(fs::exists(path));
  // The file is gone by now, and removing from a store without a file still succeeds.
  ASSERT_TRUE(store.remove("a"));
}

// A damaged file is moved aside before the next save replaces it, so the
// tokens in it can still be recovered; a second damaged file gets a name of
// its own.
TEST(FileStore, DamagedFileIsSetAsideBeforeASave) {
  varu::testing::TempDir dir;
  const auto path = dir / "secrets.json";
  FileStore store(path);
  // Three ways to be damaged: JSON that isn't an object, an empty file, and a well-formed object
  // whose token lacks its expiry.
  for (const char* damaged : {"[]", "", R"({"x":{"minecraft":{"token":"t"}}})"}) {
    dir.write("secrets.json", damaged);
    EXPECT_FALSE(*store.load("x")) << damaged;
    EXPECT_EQ(varu::testing::TempDir::read(path), damaged) << "a read leaves the file in place";
  }
  dir.write("secrets.json", "{broken");
  ASSERT_TRUE(store.save("a", with_minecraft("a")));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "secrets.json.corrupt"), "{broken");
  // The damaged file was written by the test without a private mode, so 0600 here is the work of
  // `set_aside`.
  EXPECT_EQ(mode_of(dir / "secrets.json.corrupt"), 0600u);
  EXPECT_EQ((*store.load("a"))->minecraft->token.view(), "a");

  dir.write("secrets.json", "{again");
  ASSERT_TRUE(store.save("b", with_minecraft("b")));
  // The first copy must keep its content; the second damaged file goes to the name ending in -2.
  EXPECT_EQ(varu::testing::TempDir::read(dir / "secrets.json.corrupt"), "{broken");
  EXPECT_EQ(varu::testing::TempDir::read(dir / "secrets.json.corrupt-2"), "{again");
}

TEST(FileStore, SaveWritesNothingWhenTheDamagedFileCantBeMoved) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  varu::testing::TempDir dir;
  const auto sub = dir / "data";
  fs::create_directories(sub);
  dir.write("data/secrets.json", "{broken");
  ::chmod(sub.c_str(), 0500);
  // The folder is now read-only: the file can still be read and found damaged, but renaming it
  // needs write access to the folder, so the save fails at the move. The mode is put back before
  // the assertions, so that a failed one doesn't leave a locked folder behind.
  FileStore store(sub / "secrets.json");
  auto saved = store.save("a", with_minecraft("a"));
  ::chmod(sub.c_str(), 0700);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().is<core::IoError>());
  EXPECT_EQ(varu::testing::TempDir::read(sub / "secrets.json"), "{broken");
}

TEST(FileStore, MigrationMovesEveryRecordAndStopsAtTheFirstFailure) {
  varu::testing::TempDir dir;
  const auto path = dir / "secrets.json";
  FileStore file(path);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(file.save(id, with_minecraft(id)));

  // A target that refuses its second save.
  struct Refusing : MemoryStore {
    // Counts the calls. Records arrive in the order a, b, c, so "a" is stored, "b" is refused and
    // "c" isn't tried.
    int saves = 0;
    core::Status save(const std::string& id, const Secrets& r) override {
      if (++saves == 2) return core::fail(core::CoreError::io_other("target", "refused"));
      return MemoryStore::save(id, r);
    }
  } refusing;
  EXPECT_FALSE(file.migrate_into(refusing));
  // The file survives the failed move although "a" has already reached the target, which lets the
  // second migration below still move all three.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(*refusing.load("a"));

  MemoryStore target;
  ASSERT_TRUE(file.migrate_into(target));
  EXPECT_FALSE(fs::exists(path));
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ((*target.load(id))->minecraft->token.view(), id);
}

TEST(OpenStore, EnvironmentChoosesMemoryOrFile) {
  varu::testing::TempDir dir;
  struct Case {
    const char* value;
    SecretStore::Kind kind;
  };
  // Both values return before the keychain is opened, so the test needs no Secret Service. The
  // spaces around "memory" check the trimming.
  for (const Case c : {Case{" memory ", SecretStore::Kind::Memory}, Case{"file", SecretStore::Kind::File}}) {
    ::setenv("VARU_SECRET_STORE", c.value, 1);
    EXPECT_EQ(open_secret_store(dir.path())->kind(), c.kind) << c.value;
  }
  ::unsetenv("VARU_SECRET_STORE");
}

// The writer of the kill test: saves two alternating versions of
// secrets.json and accounts.json until it is killed.
[[noreturn]] void write_forever(const fs::path& dir) {
  FileStore store(dir / "secrets.json");
  for (std::uint64_t i = 0;; ++i) {
    // Even rounds write a token of 200 times "a", odd rounds one of 500 times "b". The differing
    // lengths let the reader tell a whole version from a mixed one.
    Secrets s = with_minecraft(std::string(200 + (i % 2) * 300, static_cast<char>('a' + i % 2)));
    (void)store.save("acc", s);
    AccountsFile accounts;
    accounts.client_id = "c";
    // One account in even rounds, 21 in odd ones.
    for (std::uint64_t n = 0; n < 1 + (i % 2) * 20; ++n)
      accounts.accounts.push_back(AccountRecord{.id = std::to_string(n), .username = "u", .added_at = "t"});
    (void)core::write_atomic(dir / "accounts.json", *write_accounts_file(accounts));
    // Signals after the first save of both files, so the parent doesn't kill a child that has yet
    // to write anything.
    if (i == 0) {
      std::FILE* f = std::fopen((dir / "ready").c_str(), "w");
      if (f) std::fclose(f);
    }
  }
}

// Saves killed with SIGKILL at random moments leave files that read back
// whole: the old version or the new one. The writer is a forked child (this
// test starts no threads before it forks).
TEST(SaveKill, FilesReadBackWhole) {
  varu::testing::TempDir dir;
  const auto path = dir / "secrets.json";
  // A few hundred rounds, fewer on a machine so busy that they'd outlast
  // the test's time.
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int round = 0;
  for (; round < 300 && std::chrono::steady_clock::now() < stop; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child stays in `write_forever` until it is killed, so it doesn't go on into the parent's
    // checks or clean up the shared folder.
    if (pid == 0) write_forever(dir.path());
    // An expectation and not an assertion: returning here would leave the child running.
    EXPECT_TRUE(varu::testing::TempDir::await_exists(dir / "ready", varu::testing::timeouts::process())) << "round " << round;
    // Spreads the kills over 0 to 2999 microseconds in a repeatable way: round 0 waits 0, round 1
    // waits 7919 % 3000 = 1919 and round 2 waits 838.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 3000));
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it has ended before its files are read, and leaves no
    // zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without this the next round would find the old marker and kill its child too early.
    fs::remove(dir / "ready");
    FileStore reader(path);
    // Reads through `read_all` and not `load`, which would report a damaged file as a missing
    // record.
    auto all = reader.read_all();
    ASSERT_TRUE(all);
    ASSERT_FALSE(all->damaged) << "round " << round << ": " << varu::testing::TempDir::read(path);
    if (!all->records.empty()) {
      const auto size = all->records.at("acc").minecraft->token.size();
      // Any other length would mean a text that neither round wrote.
      EXPECT_TRUE(size == 200 || size == 500);
    }
    if (fs::exists(dir / "accounts.json")) {
      auto accounts = read_accounts_file(varu::testing::TempDir::read(dir / "accounts.json"), "accounts.json");
      ASSERT_TRUE(accounts) << "round " << round;
      EXPECT_TRUE(accounts->accounts.size() == 1 || accounts->accounts.size() == 21);
    }
  }
  // Running out of time ends the loop early, so this keeps a very slow run from passing after a
  // handful of kills.
  EXPECT_GE(round, 50);
}

}  // namespace
}  // namespace varu::auth
