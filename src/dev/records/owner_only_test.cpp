#include "dev/records/owner_only.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/child_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A save cut short leaves a copy of the secret beside it: the copies of a
// gone process go, a live one's (a save under way) stay, and so do a link
// of the same shape and the temporaries of files that hold no secret.
TEST(SecretFiles, TheSweepTakesOnlyGoneWritersCopiesOfSecrets) {
  TempDir server;
  const pid_t gone = varu::testing::gone_pid();
  const pid_t live = ::getpid();
  const std::string gone_props = fmt::format(".server.properties.{}-0.tmp", gone);
  const std::string gone_paper = fmt::format("config/.paper-global.yml.{}-3.tmp", gone);
  const std::string gone_secret = fmt::format(".forwarding.secret.{}-1.tmp", gone);
  const std::string live_props = fmt::format(".server.properties.{}-7.tmp", live);
  const std::string gone_other = fmt::format(".bukkit.yml.{}-0.tmp", gone);
  const std::string gone_link = fmt::format(".server.properties.{}-9.tmp", gone);
  for (const auto& name : {gone_props, gone_paper, gone_secret, live_props, gone_other})
    server.write(name, "rcon.password=hunter2\n");
  fs::create_symlink("server.properties", server / gone_link);

  EXPECT_EQ(sweep_secret_file_temps(server.path()), 3u);
  for (const auto& name : {gone_props, gone_paper, gone_secret}) EXPECT_FALSE(fs::exists(server / name)) << name;
  for (const auto& name : {live_props, gone_other}) EXPECT_TRUE(fs::exists(server / name)) << name;
  EXPECT_TRUE(fs::is_symlink(server / gone_link));
}

TEST(SecretFiles, TheListNamesAServerFolderSecretByItsPathInTheFolder) {
  const std::pair<std::string, bool> cases[] = {
      {"server.properties", true}, {"./config/paper-global.yml", true},  {"forwarding.secret", true},
      {"paper-global.yml", false}, {"plugins/server.properties", false}, {"start.sh", false},
      {"host.json", false},
  };
  for (const auto& [path, secret] : cases) EXPECT_EQ(is_server_secret_file(path), secret) << path;
}

// The dev folder loses its group's and others' bits; one that is a link to
// a folder outside its parent (a shared team folder) is left as it is and
// the log says so, while a link inside is made owner-only.
TEST(OwnerOnlyFolder, ALinkOutOfTheDataFolderIsLeftAsItIs) {
  TempDir data;
  TempDir team;
  varu::testing::LogCapture log(data, "varu_dev::owner_only=warn");

  ASSERT_TRUE(make_owner_only_folder(data / "dev"));
  EXPECT_EQ(mode_of(data / "dev"), 0700u);

  ASSERT_EQ(::chmod(team.path().c_str(), 02770), 0);
  fs::create_directory_symlink(team.path(), data / "linked");
  ASSERT_TRUE(make_owner_only_folder(data / "linked"));
  EXPECT_EQ(mode_of(team.path()), 02770u);
  EXPECT_EQ(log.count(fmt::format("{} is a link to {}, outside", (data / "linked").string(),
                                  fs::canonical(team.path()).string())),
            1u)
      << log.text();

  fs::create_directories(data / "kept");
  ASSERT_EQ(::chmod((data / "kept").c_str(), 0755), 0);
  fs::create_directory_symlink("kept", data / "inside");
  ASSERT_TRUE(make_owner_only_folder(data / "inside"));
  EXPECT_EQ(mode_of(data / "kept"), 0700u);
}

}  // namespace
}  // namespace varu::dev
