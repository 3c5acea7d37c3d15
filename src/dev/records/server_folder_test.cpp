#include "dev/records/server_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/command_error.h"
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

}  // namespace
}  // namespace varu::dev
