/*
 * Exercises the keychain store against a real session bus in two layers. The outer tests start
 * this test binary again as a child with a private environment, and the inner tests do the
 * checking there, each gated by the value of VARU_TEST_SECRET_SERVICE. A gate that doesn't match
 * skips the inner test, so the outer ones also search the child's output for skips. Inside the
 * child the tests share one keychain item, while each has its own temporary folder.
 */
#include "auth/secrets/keychain.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "auth/secrets/file.h"
#include "core/util/paths.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::auth {
namespace {

namespace fs = std::filesystem;

// Set by private_env for a child, where the outer tests skip instead of starting children of their
// own.
bool inner() { return std::getenv("VARU_TEST_SECRET_SERVICE") != nullptr; }

// The fixed expiry of 100 gives the record a known JSON length, which the file size check below
// relies on.
Secrets with_minecraft(std::string_view token) {
  Secrets s;
  s.minecraft = ExpiringToken{SecretText(token), 100};
  return s;
}

// Points the child's home, data and runtime folders into the temporary folder, so a keyring
// started there doesn't use the user's own files. `mode` is the value the inner tests compare
// with.
std::vector<std::pair<std::string, std::string>> private_env(const varu::testing::TempDir& dir, const char* mode) {
  fs::create_directories(dir / "home");
  // The runtime folder is narrowed to its owner next, as the XDG base directory rules demand.
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  return {{"HOME", (dir / "home").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"XDG_DATA_HOME", (dir / "home/data").string()},
          {"VARU_TEST_SECRET_SERVICE", mode}};
}

TEST(Keychain, AgainstARealSecretService) {
  if (inner()) GTEST_SKIP();
  varu::testing::TempDir dir;
  auto run = varu::testing::run_self("KeychainInner.*", private_env(dir, "keyring"),
                                     varu::testing::private_keyring_prefix(), 90);
  // GoogleTest exits with 0 when tests are skipped, so the status alone doesn't show that the
  // inner tests ran.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

TEST(Keychain, WithoutASecretService) {
  if (inner()) GTEST_SKIP();
  varu::testing::TempDir dir;
  // A session bus that can activate nothing.
  dir.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
                dir.path().string() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // The path is quoted because the prefix is a piece of a shell command. The closing "--" ends the
  // options of dbus-run-session, and the child's command follows it.
  const std::string prefix = "dbus-run-session --config-file=" + varu::testing::shell_quote((dir / "bus.conf").string()) + " --";
  auto run = varu::testing::run_self("NoSecretServiceInner.*", private_env(dir, "none"), prefix, 60);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

class KeychainInner : public ::testing::Test {
 protected:
  // A skip here also skips the test's body. The removal matters because all tests of this fixture
  // use the same service and user name, so a key left by one would be read by the next.
  void SetUp() override {
    // Building a std::string from a null pointer is undefined, hence the test for an unset
    // variable first.
    if (std::string(std::getenv("VARU_TEST_SECRET_SERVICE") ? std::getenv("VARU_TEST_SECRET_SERVICE") : "") != "keyring")
      GTEST_SKIP() << "runs inside Keychain.AgainstARealSecretService";
    // A clean start: an entry that isn't there is fine.
    (void)KeychainEntry(std::string(core::kAppIdentifier), "token-key").remove();
  }
  varu::testing::TempDir dir;
};

TEST_F(KeychainInner, SealsOpensAndBindsFilesToTheirIds) {
  auto store = KeychainStore::open(dir / "secrets");
  ASSERT_TRUE(store) << store.error().to_string();
  // The outer star unwraps the result and leaves the optional, so this expects a load that
  // succeeds and finds nothing, not an error.
  EXPECT_FALSE(*(*store)->load("acc"));
  ASSERT_TRUE((*store)->save("acc", with_minecraft("tok")));
  const auto file = dir / "secrets/acc.bin";
  const std::string first = varu::testing::TempDir::read(file);
  EXPECT_EQ(first.substr(0, 4), "VSV1");
  // Magic, nonce, JSON and the 16-byte Poly1305 tag: 4 + 24 + 45 + 16 = 89 bytes. Pretty-printed
  // JSON would break the sum.
  EXPECT_EQ(first.size(), 4 + 24 + std::string(R"({"minecraft":{"token":"tok","expiresAt":100}})").size() + 16);
  EXPECT_EQ(first.find("tok"), std::string::npos);
  EXPECT_EQ((*(*store)->load("acc"))->minecraft->token.view(), "tok");
  ASSERT_TRUE((*store)->save("acc", with_minecraft("tok")));
  EXPECT_NE(varu::testing::TempDir::read(file), first) << "a new nonce for every write";

  // Another id's file, a file too short or without the magic: ignored.
  fs::copy_file(file, dir / "secrets/other.bin");
  // The copied bytes are intact, but they were sealed with "acc" as associated data, so opening
  // them as "other" fails authentication and counts as no record.
  EXPECT_FALSE(*(*store)->load("other"));
  // 28 bytes hold the magic and nonce with nothing after them. 43 leaves 15 bytes, one short of a
  // tag, so both lie below the smallest possible file of 44.
  for (std::size_t size : {28u, 43u}) {
    dir.write("secrets/short.bin", "VSV1" + std::string(size - 4, 'x'));
    EXPECT_FALSE(*(*store)->load("short"));
  }

  // A second open reads the same key.
  auto again = KeychainStore::open(dir / "secrets");
  ASSERT_TRUE(again);
  EXPECT_EQ((*(*again)->load("acc"))->minecraft->token.view(), "tok");

  ASSERT_TRUE((*store)->remove("acc"));
  // Removing a file that is already gone must succeed too.
  ASSERT_TRUE((*store)->remove("acc"));
  EXPECT_FALSE(fs::exists(file));
}

// Forgetting deletes the keychain item but not the store's copy of the key. Loads go on working,
// and the next save has to put a key back, or the file it writes couldn't be opened after a
// restart.
TEST_F(KeychainInner, ForgetKeyKeepsTheKeyInMemoryUntilTheNextSave) {
  auto store = KeychainStore::open(dir / "secrets");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->save("acc", with_minecraft("tok")));
  ASSERT_TRUE((*store)->forget_key());
  const KeychainEntry entry(std::string(core::kAppIdentifier), "token-key");
  EXPECT_FALSE(*entry.get());
  EXPECT_TRUE(*(*store)->load("acc"));
  ASSERT_TRUE((*store)->save("acc", with_minecraft("tok")));
  auto key = entry.get();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->size(), 32u);
}

TEST_F(KeychainInner, AKeyOfTheWrongSizeIsReplaced) {
  {
    // This store is gone before the item is changed, so the second open has just the keychain to
    // go by.
    auto store = KeychainStore::open(dir / "secrets");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->save("acc", with_minecraft("tok")));
  }
  const KeychainEntry entry(std::string(core::kAppIdentifier), "token-key");
  // 16 bytes can't serve as the 32-byte key. Opening replaces them instead of failing, at the
  // price of the records sealed before.
  ASSERT_TRUE(entry.set(std::string(16, 'k')));
  auto store = KeychainStore::open(dir / "secrets");
  ASSERT_TRUE(store);
  EXPECT_EQ((**entry.get()).size(), 32u);
  EXPECT_FALSE(*(*store)->load("acc")) << "files sealed with the old key are ignored";
}

TEST_F(KeychainInner, InvalidIdsAreRefusedBeforeAnyWork) {
  auto store = KeychainStore::open(dir / "secrets");
  ASSERT_TRUE(store);
  // The id becomes part of a file name. Tried here are an empty id, one character over the limit
  // of 64, a dot, a slash and a space.
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                               std::string("a b")}) {
    auto saved = (*store)->save(id, Secrets{});
    ASSERT_FALSE(saved) << id;
    const auto* invalid = saved.error().get<core::InvalidInputError>();
    ASSERT_TRUE(invalid) << saved.error().to_string();
    EXPECT_EQ(invalid->message, "Invalid account id \"" + id + "\".");
    EXPECT_FALSE((*store)->load(id));
  }
  // 64 characters is the longest id accepted, and an empty record can be saved.
  EXPECT_TRUE((*store)->save(std::string(64, 'a'), Secrets{}));
}

TEST_F(KeychainInner, OpenStoreMovesSecretsJsonIntoTheKeychain) {
  FileStore legacy(dir / "secrets.json");
  ASSERT_TRUE(legacy.save("a", with_minecraft("a")));
  ASSERT_TRUE(legacy.save("b", with_minecraft("b")));
  // The first round moves secrets.json; the later ones find it gone and read "b" from its sealed
  // file. "Memory" and "FILE" select the keychain as well, so the spelling's case matters:
  // lowercase "file" below picks the file store.
  for (const char* value : {"", "keychain", "Memory", "FILE"}) {
    ::setenv("VARU_SECRET_STORE", value, 1);
    auto store = open_secret_store(dir.path());
    EXPECT_EQ(store->kind(), SecretStore::Kind::Keychain) << value;
    EXPECT_FALSE(fs::exists(dir / "secrets.json"));
    EXPECT_EQ((*store->load("b"))->minecraft->token.view(), "b");
  }
  // "file" leaves the keychain and the sealed files alone.
  ::setenv("VARU_SECRET_STORE", "file", 1);
  auto file = open_secret_store(dir.path());
  EXPECT_EQ(file->kind(), SecretStore::Kind::File);
  // The move took secrets.json away, so the file store starts without records even though "b" is
  // still sealed on disk.
  EXPECT_FALSE(*file->load("b"));
  EXPECT_TRUE(fs::exists(dir / "secrets/b.bin"));
  ::unsetenv("VARU_SECRET_STORE");

  // A damaged secrets.json is set aside by the move.
  dir.write("secrets.json", "{damaged");
  // Unreadable old records don't stop the keychain store from opening, and their bytes are kept
  // under the new name.
  auto store = open_secret_store(dir.path());
  EXPECT_EQ(store->kind(), SecretStore::Kind::Keychain);
  EXPECT_EQ(varu::testing::TempDir::read(dir / "secrets.json.corrupt"), "{damaged");
}

// A plain test, because the fixture's set-up insists on a keyring. Opening the keychain store
// directly reports the error, while open_secret_store turns the same condition into a file store.
TEST(NoSecretServiceInner, FallsBackToTheFile) {
  if (std::string(std::getenv("VARU_TEST_SECRET_SERVICE") ? std::getenv("VARU_TEST_SECRET_SERVICE") : "") != "none")
    GTEST_SKIP() << "runs inside Keychain.WithoutASecretService";
  varu::testing::TempDir dir;
  auto store = KeychainStore::open(dir / "secrets");
  ASSERT_FALSE(store);
  const auto* area = store.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "auth_keychain_unavailable");
  ::unsetenv("VARU_SECRET_STORE");
  auto fallback = open_secret_store(dir.path());
  EXPECT_EQ(fallback->kind(), SecretStore::Kind::File);
  ASSERT_TRUE(fallback->save("a", with_minecraft("a")));
  EXPECT_TRUE(fs::exists(dir / "secrets.json"));
}

}  // namespace
}  // namespace varu::auth
