#include "content/mrpack/new_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include "core/http/factories.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::HttpServer;
using varu::testing::Reply;
using varu::testing::TempDir;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

core::Endpoints loopback_cdn(const HttpServer& server) {
  core::Endpoints e = core::Endpoints::builtin();
  e.set(core::Endpoint::ModrinthCdn, server.url());
  return e;
}

TEST(SaveInstanceIcon, StoresOnlyASmallImageInTime) {
  TempDir dir;
  HttpServer server;
  const core::Endpoints endpoints = loopback_cdn(server);
  std::string exactly(kIconBodyLimit, 'x');
  exactly.replace(0, kPng.size(), kPng);
  server.route("/png", Reply{.body = kPng});
  server.route("/exact", Reply{.body = exactly});
  server.route("/over", Reply{.body = exactly + "x"});
  server.route("/missing", Reply{.status = 404, .body = kPng});
  server.route("/html", Reply{.body = "<!doctype html><p>not an icon</p>", .content_type = "image/png"});
  const struct {
    std::string path;
    bool stored;
  } cases[] = {{"/png", true}, {"/exact", true}, {"/over", false}, {"/missing", false}, {"/html", false}};
  for (const auto& c : cases) {
    const fs::path icon = dir / ("icon" + c.path.substr(1) + ".png");
    save_instance_icon(core::shared_http_client(), server.url(c.path), icon, endpoints);
    EXPECT_EQ(fs::exists(icon), c.stored) << c.path;
  }
  EXPECT_EQ(TempDir::read(dir / "iconexact.png"), exactly);

  // Plain http without the loopback override is never fetched.
  save_instance_icon(core::shared_http_client(), server.url("/png"), dir / "plain.png", core::Endpoints::builtin());
  EXPECT_FALSE(fs::exists(dir / "plain.png"));
  EXPECT_EQ(server.count("/png"), 1u);
}

TEST(SaveInstanceIcon, GivesUpOnASlowServerAtItsLimit) {
  TempDir dir;
  // The server goes first at the end, after its handler was let go.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  HttpServer server;
  server.route("/slow", [&](const varu::testing::RecordedRequest&) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
    return Reply{.body = kPng};
  });
  save_instance_icon(core::shared_http_client(), server.url("/slow"), dir / "icon.png", loopback_cdn(server),
                     std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir / "icon.png"));
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(server.await_count("/slow", 1));
}

TEST(RemoveFailedInstance, RemovesLinksAsLinksAndNeverFollowsThem) {
  TempDir dir;
  const core::Paths paths{dir / "data"};
  dir.write("outside/keep.txt", "keep");
  dir.write("data/instances/pack/minecraft/mods/a.jar", "a");
  fs::create_directory_symlink(dir / "outside", paths.instance_dir("pack") / "minecraft" / "linked");
  remove_failed_instance(paths, "pack");
  EXPECT_FALSE(fs::exists(paths.instance_dir("pack")));
  EXPECT_EQ(TempDir::read(dir / "outside/keep.txt"), "keep");
  remove_failed_instance(paths, "pack");  // nothing there: no harm
  EXPECT_EQ(modpack_record_path(paths, "pack"), paths.instance_dir("pack") / ".varu" / "modpack.json");
}

}  // namespace
}  // namespace varu::content
