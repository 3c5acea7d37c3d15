/*
 * Runs two real processes with one identifier and checks that the second hands its command line to
 * the first. The page in the first one reads its own start link, subscribes to new links and
 * invokes "ready", which spawns this binary again with a filter for the helper test. The helper's
 * link then comes back through the deep-link event, and the page passes it to "report". That
 * command waits for the helper to end before the application exits, so the checks at the end see
 * the complete result.
 */
#include "desktop/single_instance.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/deep_link.h"
#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

AppConfig single_config(const std::string& id) {
  AppConfig c = testing::test_app_config();
  c.identifier = id;
  // The page invokes plugin:deep-link|get_current, which is checked against the permission set, so
  // the plugin's defaults are merged in.
  c.permissions.merge(Permissions::deep_link_defaults());
  return c;
}

TEST(SingleInstance, SecondStartHandsItsLinkToTheFirst) {
  VARU_REQUIRE_DISPLAY();
  // The process id keeps test runs going on at the same time from sharing a bus name and answering
  // each other.
  const std::string id = "dev.varu.test.single" + std::to_string(::getpid());
  App app(single_config(id), testing::page_assets(R"JS(
    const V = window.__VARU__;
    (async () => {
      const current = await V.invoke('plugin:deep-link|get_current');
      await V.listen('deep-link://new-url', (e) => V.invoke('report', { current, link: e.payload }));
      await V.invoke('ready');
    })();
  )JS"));
  std::vector<std::string> handed;
  std::string handed_cwd;
  std::string backend_link;
  // -1 means the helper hasn't ended yet; the child watch overwrites it with the wait status.
  int child_status = -1;
  json report;
  app.add_plugin(std::make_unique<SingleInstancePlugin>(
      [&](App&, const std::vector<std::string>& args, const std::string& cwd) {
        handed = args;
        handed_cwd = cwd;
      }));
  app.add_plugin(std::make_unique<DeepLinkPlugin>(std::vector<std::string>{"varu"}));
  app.listen(kDeepLinkEvent, [&](const std::string& payload) { backend_link = payload; });
  app.register_command("ready", [&](Invocation call) {
    call.resolve(json(nullptr));
    // The second start is a real process: this test binary, running the
    // helper test below with the same identifier.
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const gchar* argv[] = {exe.c_str(), "--gtest_filter=SingleInstanceSecond.Start", nullptr};
    gchar** env = g_get_environ();
    // g_environ_setenv may move the list, so its result replaces the old pointer.
    env = g_environ_setenv(env, "VARU_TEST_SINGLE_ID", id.c_str(), TRUE);
    env = g_environ_setenv(env, "VARU_TEST_SINGLE_LINK", "varu://join/abc", TRUE);
    GPid pid = 0;
    GError* err = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the process for g_child_watch_add, which needs to reap it
    // itself to get the status. The working directory "/" is what handed_cwd is compared with.
    ASSERT_TRUE(g_spawn_async("/", const_cast<gchar**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                              &err))
        << (err ? err->message : "");
    g_strfreev(env);
    g_child_watch_add(pid, [](GPid, gint status, gpointer data) { *static_cast<int*>(data) = status; },
                      &child_status);
  });
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    // Looks for the helper's status every 20 ms, up to 500 times, so a helper that hangs delays
    // the exit by about 10 s at most.
    auto wait = std::make_shared<std::function<void(int)>>();
    *wait = [&, wait](int left) {
      if (child_status != -1 || left == 0) {
        app.exit(0);
        return;
      }
      testing::after_ms(20, [wait, left] { (*wait)(left - 1); });
    };
    (*wait)(500);
  });
  ASSERT_EQ(testing::run_bounded(app, {"varu-launcher", "varu://start/1"}), 0);
  EXPECT_EQ(report["current"], json::array({"varu://start/1"}));
  EXPECT_EQ(report["link"], json::array({"varu://join/abc"}));
  EXPECT_EQ(backend_link, R"(["varu://join/abc"])");
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1], "varu://join/abc");
  EXPECT_EQ(handed_cwd, "/");
  EXPECT_TRUE(g_spawn_check_wait_status(child_status, nullptr)) << child_status;
}

// The names of the processes whose parent is this one, from /proc.
std::vector<std::string> own_children() {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    std::string key, value, name;
    // Name comes before PPid in a status file, so `name` is already filled when the parent
    // matches. Entries of /proc that aren't processes have no status file to open, and the loop
    // ends at once for them.
    while (status >> key && std::getline(status >> std::ws, value)) {
      if (key == "Name:") name = value;
      if (key == "PPid:" && value == self) found.push_back(name);
    }
  }
  return found;
}

// The second start of the test above; skipped when run on its own. It hands
// its command line over without loading a page: no web process of its own.
TEST(SingleInstanceSecond, Start) {
  const char* id = std::getenv("VARU_TEST_SINGLE_ID");
  const char* link = std::getenv("VARU_TEST_SINGLE_LINK");
  if (!id || !link) GTEST_SKIP() << "started by SingleInstance.SecondStartHandsItsLinkToTheFirst";
  App app(single_config(id), testing::page_assets(""));
  app.add_plugin(std::make_unique<SingleInstancePlugin>(nullptr));
  bool set_up = false;
  app.on_setup([&](App&) { set_up = true; });
  // The display opened before the run, as the launcher opens it.
  ASSERT_TRUE(App::display_available());
  EXPECT_EQ(testing::run_bounded(app, {"varu-launcher", link}), 0);
  // Setup not having run shows that this start ended as a second one.
  EXPECT_FALSE(set_up);
  EXPECT_EQ(own_children(), std::vector<std::string>{});
}

}  // namespace
}  // namespace varu::desktop
