// Asset downloads under faults: a server that drops connections part-way and
// a cancellation that arrives while the objects are being fetched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/task.h"
#include "core/util/hash.h"
#include "game/install/pipeline.h"
#include "game/instance/install_stamp.h"
#include "tests/support/fake_install.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Serves the version's objects from a server of its own; `first` answers the
// first request of each object.
void serve_objects(varu::testing::HttpServer& server, const varu::testing::FakeVersion& v,
                   const std::function<varu::testing::Reply(const varu::testing::FakeFile&)>& first) {
  for (const auto& o : v.objects) {
    const std::string path = "/objects/" + o.sha1.substr(0, 2) + "/" + o.sha1;
    server.route(path, std::vector<varu::testing::Reply>{first(o), varu::testing::Reply{.body = o.bytes}});
  }
}

bool objects_in_place(const varu::testing::InstallRig& rig, const varu::testing::FakeVersion& v) {
  for (const auto& o : v.objects)
    if (core::sha1_hex(varu::testing::TempDir::read(rig.paths.asset_object_path(o.sha1))) != o.sha1) return false;
  return true;
}

TEST(InstallGame, AssetServerDroppingConnections) {
  varu::testing::InstallRig rig;
  varu::testing::HttpServer assets;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 6});
  serve_objects(assets, v, [](const varu::testing::FakeFile& o) {
    return varu::testing::Reply{.body = o.bytes, .drop_after = o.bytes.size() / 2};
  });
  rig.services.endpoints.set(core::Endpoint::MojangResources, assets.url("/objects"));
  rig.add_instance("inst", "1.20.1");

  // The engine may retry within the run or fail it; either way no stamp is
  // written before every object is verified, and the next run completes.
  auto r = rig.install("inst");
  if (!r) {
    EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));
    ASSERT_TRUE(rig.install("inst"));
  }
  EXPECT_TRUE(read_install_stamp(rig.paths, "inst"));
  EXPECT_TRUE(objects_in_place(rig, v));
}

TEST(InstallGame, CancelledWhileDownloadingThenResumed) {
  varu::testing::InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 8});
  auto task = core::create_detached_task("install");
  std::atomic<int> served{0};
  const core::async::CancelToken token = task.handle.cancellation();
  varu::testing::HttpServer assets;  // after what its handlers read: they stop before it goes
  for (const auto& o : v.objects) {
    const std::string path = "/objects/" + o.sha1.substr(0, 2) + "/" + o.sha1;
    assets.route(path, [&, bytes = o.bytes](const varu::testing::RecordedRequest&) {
      if (++served == 3) token.cancel();  // mid-batch
      return varu::testing::Reply{.body = bytes};
    });
  }
  rig.services.endpoints.set(core::Endpoint::MojangResources, assets.url("/objects"));
  rig.add_instance("inst", "1.20.1");

  auto r = install_game(rig.game, rig.services, task.handle, "inst", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().to_string();
  EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));
  EXPECT_FALSE(fs::exists(instance_version_json_path(rig.paths, "inst")));

  ASSERT_TRUE(rig.install("inst"));
  EXPECT_TRUE(objects_in_place(rig, v));
}

// Two instances of one version install at once. The first is held by the
// server at the asset index; the second must wait for it at the index's key
// lock, not download the shared file again beside it (one install would
// remove or replace the file the other is reading back).
TEST(InstallGame, TwoInstallsOfOneVersionShareTheAssetIndex) {
  varu::testing::InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 3});
  rig.add_instance("a", "1.20.1");
  rig.add_instance("b", "1.20.1");
  const std::string index = v.asset_index->path;
  rig.mojang.hold(index);

  auto first = std::async(std::launch::async, [&] { return rig.install("a"); });
  auto second = std::async(std::launch::async, [&] { return rig.install("b"); });
  // One install holds the index's lock (and is held by the server or on its
  // way there); the other waits for it. Unlocked, both reach the server.
  EXPECT_TRUE(varu::testing::eventually([&] { return rig.game->key_waiting("assets:" + v.asset_index_id) > 0; },
                                         varu::testing::timeouts::process()));
  EXPECT_EQ(rig.game->key_waiting("assets:" + v.asset_index_id), 1u);

  rig.mojang.release(index);
  auto a = first.get();
  ASSERT_TRUE(a) << a.error().to_string();
  auto b = second.get();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(rig.mojang.request_count(index), 1u);
  EXPECT_TRUE(read_install_stamp(rig.paths, "a"));
  EXPECT_TRUE(read_install_stamp(rig.paths, "b"));
}

}  // namespace
}  // namespace varu::game
