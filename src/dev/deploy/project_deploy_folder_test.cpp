// A linked project's deploy into a server's plugins (or mods) folder that
// is, or is swapped for, a link to a folder of the user's outside the
// server's folder: refused in words, nothing there written or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "base/unique_fd.h"
#include "core/command_error.h"
#include "core/util/beneath.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/deploy/project_deploy.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using deploy_testing::plugin_jar;
using varu::testing::TempDir;

std::string bytes_of(const fs::path& path) { return TempDir::read(path); }

// A project whose built jar `made-1.1.jar` loads the plugin Made.
Project made_project(const TempDir& dir) {
  plugin_jar(dir / "proj/build/libs/made-1.1.jar", "Made", {}, 0, "the new build");
  return Project{.id = "p", .name = "P", .path = (dir / "proj").string()};
}

TEST(ProjectDeployFolder, AContentFolderThatIsALinkOutIsRefusedInWords) {
  for (const ServerKind kind : {ServerKind::Paper, ServerKind::Fabric}) {
    const std::string content = kind == ServerKind::Fabric ? "mods" : "plugins";
    SCOPED_TRACE(content);
    Bench b;
    b.entry->update_config([&](ServerConfig& config) { config.kind = kind; });
    TempDir dir;
    const Project project = made_project(dir);
    TempDir mine;
    plugin_jar(mine / "made-1.0.jar", "Made");
    mine.write("notes.txt", "the user's own");
    fs::create_directory_symlink(mine.path(), b.files / content);
    const auto before = dev::testing::folder_tree(mine.path());

    const auto refused = deploy_project(*b.manager, b.entry, project, "manual", {});
    ASSERT_FALSE(refused);
    auto held = core::FolderHandle::open(b.files);
    ASSERT_TRUE(held);
    EXPECT_EQ(core::error_user_message(refused.error()),
              core::error_user_message(leads_out_error(*held, fs::path(content) / "made-1.1.jar",
                                                       "put " + content + "/made-1.1.jar in it")));
    EXPECT_NE(core::error_user_message(refused.error()).find(content), std::string::npos);
    EXPECT_EQ(dev::testing::folder_tree(mine.path()), before);
    EXPECT_TRUE(fs::is_symlink(b.files / content));
  }
}

// Another user who can write the server's folder swaps its plugins folder
// for a link to a folder of the user's holding a jar of the same plugin,
// again and again, while the project is deployed to the stopped server:
// that jar stays, no new jar or temporary lands there. As a thread of this
// process, and as nobody in each kind of shared folder (root only).
void deploys_stay_inside(dev::testing::Swapper who, const dev::testing::SharedFolder& shared) {
  SCOPED_TRACE(shared.name);
  Bench b;
  TempDir dir;
  const Project project = made_project(dir);
  const std::string old_bytes = bytes_of(plugin_jar(dir / "old/made-1.0.jar", "Made"));
  dev::testing::share_folder(b.files, shared);
  TempDir mine;
  plugin_jar(mine / "made-1.0.jar", "Made");
  dev::testing::expect_writes_stay_inside(
      b.files, "plugins", mine.path(), who, "the new build", 100, [&](dev::testing::FolderSwap& swap) {
        // The old jar back in the real plugins folder, the new one gone.
        ::unlinkat(swap.real_folder(), "made-1.1.jar", 0);
        const base::UniqueFd jar(
            ::openat(swap.real_folder(), "made-1.0.jar", O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        EXPECT_TRUE(jar);
        EXPECT_EQ(::write(jar.get(), old_bytes.data(), old_bytes.size()), static_cast<ssize_t>(old_bytes.size()));
        // The user trusts the shared folder: what is tested is that the held
        // folder keeps every write inside while its plugins folder is swapped.
        const auto made = deploy_project(*b.manager, b.entry, project, "manual", {.trust_folder = true});
        return made && made->replaced == std::optional<std::string>("made-1.0.jar");
      });
}

TEST(ProjectDeployFolder, DeploysStayInsideWhilePluginsIsSwappedForALinkOut) {
  deploys_stay_inside(dev::testing::Swapper::Thread, dev::testing::shared_folders().front());
}

TEST(ProjectDeployFolder, DeploysStayInsideWhileAnotherUserSwapsPlugins) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : dev::testing::shared_folders())
    deploys_stay_inside(dev::testing::Swapper::OtherUser, shared);
}

}  // namespace
}  // namespace varu::dev
