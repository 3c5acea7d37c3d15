/*
 * Checks the icon fetch against a loopback HTTP server, the removal of a failed instance in a
 * temporary folder, and the answer given for a freshly started instance. The timing cases don't
 * rely on sleeps: a handler or task is held at a gate, the state is checked, and the gate is then
 * opened so that everything can finish.
 */
#include "content/mrpack/new_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include "core/http/factories.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::HttpServer;
using varu::testing::Reply;
using varu::testing::TempDir;

// The eight bytes of the PNG signature followed by plain text: the icon check looks only at how
// the body starts, so no real image is needed.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

// Points only the Modrinth file host at the test server. Without this override the server's plain
// http addresses would be refused before any request.
core::Endpoints loopback_cdn(const HttpServer& server) {
  core::Endpoints e = core::Endpoints::builtin();
  e.set(core::Endpoint::ModrinthCdn, server.url());
  return e;
}

TEST(SaveInstanceIcon, StoresOnlyASmallImageInTime) {
  TempDir dir;
  HttpServer server;
  const core::Endpoints endpoints = loopback_cdn(server);
  // Overwrites the first bytes with an equally long piece, so the length stays at exactly
  // `kIconBodyLimit`. The "/over" body is one byte longer and has the same valid start, so only
  // its size can be the reason for refusing it.
  std::string exactly(kIconBodyLimit, 'x');
  exactly.replace(0, kPng.size(), kPng);
  server.route("/png", Reply{.body = kPng});
  server.route("/exact", Reply{.body = exactly});
  server.route("/over", Reply{.body = exactly + "x"});
  // Serves a valid image with an error status, so the status alone must stop it.
  server.route("/missing", Reply{.status = 404, .body = kPng});
  // Labelled as a PNG but holding HTML: the bytes decide, not the header.
  server.route("/html", Reply{.body = "<!doctype html><p>not an icon</p>", .content_type = "image/png"});
  const struct {
    std::string path;
    bool stored;
  } cases[] = {{"/png", true}, {"/exact", true}, {"/over", false}, {"/missing", false}, {"/html", false}};
  for (const auto& c : cases) {
    // Drops the leading slash, so "/exact" is stored as "iconexact.png", the name read back below.
    // A file per case keeps one result from hiding another.
    const fs::path icon = dir / ("icon" + c.path.substr(1) + ".png");
    save_instance_icon(core::shared_http_client(), server.url(c.path), icon, endpoints);
    EXPECT_EQ(fs::exists(icon), c.stored) << c.path;
  }
  // Compares the whole body, which shows that the pieces were joined completely and in order.
  EXPECT_EQ(TempDir::read(dir / "iconexact.png"), exactly);

  // Plain http without the loopback override is never fetched.
  save_instance_icon(core::shared_http_client(), server.url("/png"), dir / "plain.png", core::Endpoints::builtin());
  EXPECT_FALSE(fs::exists(dir / "plain.png"));
  // The one request is from the loop above. A second would mean the refused address had been
  // contacted after all.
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
    // The predicate covers a release that comes before the wait begins. Until then no reply is
    // sent, so only the 200 ms limit can end the fetch.
    cv.wait(lock, [&] { return released; });
    return Reply{.body = kPng};
  });
  save_instance_icon(core::shared_http_client(), server.url("/slow"), dir / "icon.png", loopback_cdn(server),
                     std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir / "icon.png"));
  {
    // Set under the handler's mutex, so the change can't slip in between its check of `released`
    // and its going to sleep, where the wake-up would be lost.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  // Proves that the request did arrive, so the icon is missing because of the time limit and not
  // because the address was refused.
  ASSERT_TRUE(server.await_count("/slow", 1));
}

TEST(RemoveFailedInstance, RemovesLinksAsLinksAndNeverFollowsThem) {
  TempDir dir;
  const core::Paths paths{dir / "data"};
  dir.write("outside/keep.txt", "keep");
  dir.write("data/instances/pack/minecraft/mods/a.jar", "a");
  // A link inside the instance to a folder outside it. A removal that went through the link would
  // delete keep.txt, which is checked below.
  fs::create_directory_symlink(dir / "outside", paths.instance_dir("pack") / "minecraft" / "linked");
  remove_failed_instance(paths, "pack");
  EXPECT_FALSE(fs::exists(paths.instance_dir("pack")));
  EXPECT_EQ(TempDir::read(dir / "outside/keep.txt"), "keep");
  remove_failed_instance(paths, "pack");  // nothing there: no harm
  EXPECT_EQ(modpack_record_path(paths, "pack"), paths.instance_dir("pack") / ".varu" / "modpack.json");
}

// A new instance's answer shows it as it stands once its task started, and
// as it was made when the task has already ended and taken it away: the
// start was a success either way, the task's record says how it ended.
TEST(CreatedInstanceAnswer, ShowsTheInstanceAsItIsOrAsMadeWhenItsTaskTookItAway) {
  TempDir dir;
  auto game = game::Game::create(game::GameOptions{.paths = core::Paths{dir / "data"}});
  const auto made_now = [&](const std::string& name) {
    const std::string id = *game::create(*game, name, game::new_instance_config(name, "1.21"));
    return *game::summary(*game, id);
  };

  // Still installing: its state is read after the start.
  std::promise<void> release;
  const game::InstanceSummary running = made_now("running");
  // The task waits at the gate, so the instance is certain to be still installing when the answer
  // is made. `share()` turns the move-only future into a copyable one, so the closure can be
  // copied too.
  const auto held = game::start_instance_task(game, running.id, {"modpack_install", core::Phrase{"install", {}, "Installing"}},
                                              [gate = release.get_future().share()](const game::InstanceTaskRun&) -> core::Status {
                                                gate.wait();
                                                return {};
                                              });
  const CreatedInstance shown = created_instance_answer(game, running, held);
  EXPECT_EQ(shown.instance.id, running.id);
  EXPECT_EQ(shown.instance.state, game::InstanceState::Installing);
  // Lets the task end; it would otherwise wait forever.
  release.set_value();
  EXPECT_TRUE(game->subscribe_running(running.id));

  // Failed and removed before the answer was made.
  const game::InstanceSummary gone = made_now("gone");
  // Does what the real tasks do on failure: remove the instance by `run.key`, then return the
  // error.
  const auto failed = game::start_instance_task(game, gone.id, {"modpack_install", core::Phrase{"install", {}, "Installing"}},
                                                [&](const game::InstanceTaskRun& run) -> core::Status {
                                                  remove_failed_instance(game->paths(), run.key);
                                                  return core::fail(core::CoreError::area("modpack_not_a_pack", "no pack"));
                                                });
  EXPECT_FALSE(game->subscribe_running(gone.id));
  // Without the folder gone, the answer could read a live summary and the fallback to `gone` would
  // go untested.
  ASSERT_FALSE(fs::exists(game->paths().instance_dir(gone.id)));
  const CreatedInstance answered = created_instance_answer(game, gone, failed);
  EXPECT_EQ(answered.instance.id, gone.id);
  // With the folder deleted, this name can only come from the summary passed in.
  EXPECT_EQ(answered.instance.config.name, "gone");
  EXPECT_EQ(answered.task.state, core::TaskState::Failed);
}

}  // namespace
}  // namespace varu::content
