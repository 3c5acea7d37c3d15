#include "dev/records/server_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/records/owner_only.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Each file of the description once, as a plain path inside the folder;
// the names directly in it are the top files in the same order; its
// secrets and only those are secret by their path, however it is spelt,
// and no secret of another home is one of a server's folder.
TEST(ServerFolder, TheDescriptionNamesEachFileOnceInsideTheFolder) {
  std::set<std::string> seen;
  std::vector<std::string_view> top;
  for (const ServerFolderFile& f : kServerFolderFiles) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(seen.insert(std::string(f.path)).second);
    const fs::path path(f.path);
    EXPECT_TRUE(path.is_relative());
    EXPECT_EQ(path.lexically_normal(), path);
    EXPECT_FALSE(std::string(f.path).starts_with("../"));
    if (f.path.find('/') == std::string_view::npos) top.push_back(f.path);
    EXPECT_EQ(is_server_secret_file(path), !f.secret.empty());
    EXPECT_EQ(is_server_secret_file(fs::path(".") / path), !f.secret.empty());
    EXPECT_FALSE(is_server_secret_file(fs::path("plugins") / path));
  }
  EXPECT_EQ(std::vector<std::string_view>(kServerFolderTopFiles.begin(), kServerFolderTopFiles.end()), top);
  for (const SecretFile& f : kSecretFiles) EXPECT_FALSE(is_server_secret_file(f.path)) << f.path;
  EXPECT_FALSE(is_server_secret_file("paper-global.yml"));
  EXPECT_FALSE(is_server_secret_file("start.sh"));
}

// A secret file of another user is left as it is, and the refusal says
// whose it is and the way on; through a link inside, it names the file
// the link leads to.
TEST(ServerFolder, ASecretFileOfAnotherUserIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir tmp;
  const fs::path theirs = tmp.write("kept/server.properties", "rcon.password=theirs\n");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  fs::create_symlink("kept/server.properties", tmp / "server.properties");
  const passwd* pw = ::getpwuid(65534);
  const std::string owner = pw ? pw->pw_name : "65534";

  auto folder = core::FolderHandle::open(tmp.path());
  ASSERT_TRUE(folder);
  auto refused = write_server_secret(*folder, kServerPropertiesFile, "rcon.password=ours\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_file_of_another_user");
  EXPECT_EQ(core::error_user_message(refused.error()),
            theirs.string() + " belongs to " + owner +
                ", so the launcher left it as it is: give the server a file of your own, or have " + owner +
                " change it.");
  EXPECT_EQ(core::error_params(refused.error()), (core::Params{{"path", theirs.string()}, {"owner", owner}}));
  EXPECT_EQ(TempDir::read(theirs), "rcon.password=theirs\n");
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The server's folder is the one it was made or adopted with: a link or
// another folder put in its place is refused by name, with nothing done
// there; a record from before identities were kept takes the folder's at
// its first open.
TEST(ServerFolder, OpensOnlyTheFolderItWasMadeOrAdoptedWith) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> change;  // after the first open
    bool opens;
    bool forget_identity = false;  // the record is from before identities
  };
  const auto move_aside = [](const TempDir& t) { fs::rename(t / "servers/s/server", t / "aside"); };
  const std::vector<Case> cases = {
      {"the same folder", [](const TempDir&) {}, true},
      {"renamed and back",
       [&](const TempDir& t) {
         move_aside(t);
         fs::rename(t / "aside", t / "servers/s/server");
       },
       true},
      {"a link to the user's folder in its place",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "user", t / "servers/s/server");
       },
       false},
      {"a link to the folder itself",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "aside", t / "servers/s/server");
       },
       true},
      {"another folder moved there",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_directories(t / "servers/s/server");
         t.write("servers/s/server/server.properties", "motd=other\n");
       },
       false},
      {"an old record: the folder taken at its first open", [](const TempDir&) {}, true, true},
      {"an old record: a link in the folder's place",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "user", t / "servers/s/server");
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path folder = t / "servers/s/server";
    const fs::path record = t / "servers/s";
    t.write("user/notes.txt", "mine");
    ASSERT_TRUE(open_server_folder(folder, record, {.make = true}));
    ASSERT_TRUE(fs::exists(record / kServerFolderIdentityFile));
    if (c.forget_identity) fs::remove(record / kServerFolderIdentityFile);
    c.change(t);
    const auto opened = open_server_folder(folder, record);
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error().to_string();
      EXPECT_TRUE(fs::exists(record / kServerFolderIdentityFile));
      // Kept: the next open agrees.
      EXPECT_TRUE(open_server_folder(folder, record));
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(core::error_code(opened.error()), "dev_server_folder_moved");
    EXPECT_EQ(core::error_params(opened.error()), (core::Params{{"folder", folder.string()}}));
    EXPECT_NE(core::error_user_message(opened.error()).find("adopt this folder again"), std::string::npos);
    EXPECT_FALSE(open_server_folder(folder, record, {.make = true})) << "a setup is refused too";
    EXPECT_EQ(TempDir::read(t / "user/notes.txt"), "mine");
    EXPECT_EQ(core::folder_paths(t / "user").size(), 1u);
    // Adopting it again takes the folder as the server's.
    ASSERT_TRUE(open_server_folder(folder, record, {.take = true}));
    EXPECT_TRUE(open_server_folder(folder, record));
  }
}

// A part leading out is said one way, naming the part and what wasn't done.
TEST(ServerFolder, TheWayOutIsSaidByItsPart) {
  TempDir t;
  fs::create_directories(t / "server/plugins");
  fs::create_directories(t / "elsewhere");
  fs::create_symlink(t / "elsewhere", t / "server/plugins/Steward");
  auto folder = core::FolderHandle::open(t / "server");
  ASSERT_TRUE(folder);
  const auto e = leads_out_error(*folder, "plugins/Steward/config.yml", "put plugins/Steward/config.yml in it");
  EXPECT_EQ(core::error_code(e), "dev_leads_out");
  const std::string part = (t / "server/plugins/Steward").string();
  EXPECT_EQ(core::error_params(e), (core::Params{{"part", part}, {"doing", "put plugins/Steward/config.yml in it"}}));
  EXPECT_EQ(core::error_user_message(e),
            part +
                " leads out of the server's folder, so the launcher didn't put plugins/Steward/config.yml in it: "
                "put a file or folder of the server's own there in place of the link, then try again.");
}

}  // namespace
}  // namespace varu::dev
