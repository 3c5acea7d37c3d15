/*
 * Runs the two install commands against a fake Modrinth and a fake file host and checks both
 * halves of each: the record the call answers with, and the state, stage and files once the task
 * has ended. Failures are sorted the same way, into those that refuse the call and register no
 * task and those that appear only in the ended task. Request and task counts taken before a step
 * show what that step did not do.
 */
#include "app/commands/content/content_install_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commands/content/content_command_test_support.h"
#include "core/task.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using json = nlohmann::json;

// Gives each test an instance "f" and a way to publish projects. project("A") makes "A" known by
// its id and as "A-slug", with version "A1" whose file "A.jar" holds "A bytes".
class ContentInstallCommand : public testing::ContentCommandFixture {
 protected:
  fs::path mods() { return folder_of("f"); }
  // Project `id` (slug "{id}-slug", title "Title {id}") with one version
  // "{id}1" whose jar "{id}.jar" holds "{id} bytes".
  void project(const std::string& id, const std::string& type = "mod") {
    modrinth.add_project(id, id + "-slug",
                         json{{"id", id}, {"slug", id + "-slug"}, {"title", "Title " + id}, {"project_type", type},
                              {"loaders", {"fabric"}}}
                             .dump());
    FakeVersion v{.id = id + "1", .project = id, .game_versions = {"1.21"}};
    v.files = {cdn.serve({.filename = id + ".jar", .bytes = id + " bytes"})};
    content::testing::serve_versions(modrinth, id, {v});
  }
  // Tests compare this count before and after a refused call to show that no task was registered.
  std::size_t task_count() const { return core::list_tasks(*core_->tasks()).size(); }
};

// The project is asked for by slug first and by id later, and both must lead to the same project.
TEST_F(ContentInstallCommand, ASlugInstallsTheProjectAndTheRecordCarriesItsId) {
  project("A");
  auto r = call("content_install", {{"instanceId", "f"}, {"projectId", "A-slug"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["kind"], "content_install");
  // The whole title is compared, so the answer holds the code and its parameters but not the
  // English text.
  EXPECT_EQ(r.value["title"], (json{{"code", "install"}, {"params", {{"name", "Title A"}}}}));
  EXPECT_EQ(r.value["instanceId"], "f");
  EXPECT_EQ(r.value["projectId"], "A");
  const json done = ended(r.value["id"]);
  EXPECT_EQ(done["state"], "done") << done.dump();
  // An ended task keeps its last stage, so a normal install stays at "installing" while the repeat
  // below ends at "alreadyInstalled".
  EXPECT_EQ(done["stage"]["code"], "installing");
  EXPECT_EQ(varu::testing::TempDir::read(mods() / "A.jar"), "A bytes");

  // versionId null is the same as no versionId; each call is a task of its own.
  auto again = call("content_install", {{"instanceId", "f"}, {"projectId", "A"}, {"versionId", nullptr}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_NE(again.value["id"], r.value["id"]);
  // The same version again places nothing, and its end says so.
  const json same = ended(again.value["id"]);
  EXPECT_EQ(same["state"], "done");
  EXPECT_EQ(same["stage"], (json{{"code", "alreadyInstalled"}, {"params", {{"name", "Title A"}}}})) << same.dump();
  EXPECT_EQ(varu::testing::TempDir::read(mods() / "A.jar"), "A bytes");

  // A chosen version the project doesn't have fails the task, not the call.
  auto wrong = call("content_install", {{"instanceId", "f"}, {"projectId", "A"}, {"versionId", "nope"}});
  ASSERT_TRUE(wrong.ok) << wrong.text;
  EXPECT_EQ(ended(wrong.value["id"])["state"], "failed");
}

TEST_F(ContentInstallCommand, AnUnknownProjectOrInstanceFailsTheCallAndRegistersNothing) {
  // Taken before the first refused call, so the last check covers all four calls.
  const std::size_t before = task_count();
  auto unknown = call("content_install", {{"instanceId", "f"}, {"projectId", "gone"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.code(), "not_found") << unknown.text;
  EXPECT_EQ(unknown.value["message"], "The Modrinth project \"gone\" wasn't found.") << unknown.text;
  // An empty version list doesn't skip the project lookup: the unknown project still fails the
  // call.
  auto versions = call("content_install_versions",
                       {{"instanceId", "f"}, {"versionIds", json::array()}, {"update", false}, {"projectId", "gone"}});
  EXPECT_EQ(versions.code(), "not_found") << versions.text;

  // The count starts after the lookups of "gone". The two calls below name an unknown instance and
  // must add nothing to it, which holds only while the instance is opened before the project is
  // fetched.
  const std::size_t asked = modrinth.total_requests();
  EXPECT_EQ(call("content_install", {{"instanceId", "nope"}, {"projectId", "A"}}).code(), "instance_not_found");
  EXPECT_EQ(call("content_install_versions", {{"instanceId", "nope"}, {"versionIds", {"A1"}}, {"update", true}}).code(),
            "instance_not_found");
  EXPECT_EQ(modrinth.total_requests(), asked);
  EXPECT_EQ(task_count(), before);
}

TEST_F(ContentInstallCommand, AModpackTaskFailsWithItsCodeAndAWarning) {
  // The capture has to exist before the call, because the task may log its failure before the test
  // looks at it.
  varu::testing::LogCapture log(dir, "varu_core::task=warn");
  project("M", "modpack");
  auto r = call("content_install", {{"instanceId", "f"}, {"projectId", "M"}});
  // The call succeeds although the project is a modpack; that is found out only inside the job.
  ASSERT_TRUE(r.ok) << r.text;
  const json done = ended(r.value["id"]);
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"]["code"], "content_is_modpack") << done.dump();
  // Exactly one warning: a failure logged twice would break this as well as one not logged.
  EXPECT_EQ(log.count("task failed: "), 1u) << log.text();
}

TEST_F(ContentInstallCommand, ACancelBeforeTheInstallEndsCancelledWithoutAWarning) {
  varu::testing::LogCapture log(dir, "varu_core::task=warn");
  // Publishes the project with its normal version list; the route below then takes the place of
  // that list.
  project("C");
  // The version list is held, so the cancel comes before anything is placed.
  modrinth.route("/v2/project/C/version", {varu::testing::Reply{.body = "[]", .delay = std::chrono::seconds(2)}});
  auto r = call("content_install", {{"instanceId", "f"}, {"projectId", "C"}});
  ASSERT_TRUE(r.ok) << r.text;
  auto cancelled = call("task_cancel", {{"taskId", r.value["id"]}});
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  const json done = ended(r.value["id"]);
  EXPECT_EQ(done["state"], "cancelled") << done.dump();
  EXPECT_FALSE(done.contains("error"));
  // The text is looked for without the colon, so that a differently worded failure line is caught
  // too.
  EXPECT_EQ(log.count("task failed"), 0u) << log.text();
  // The file host saw no request at all, so the cancel took effect before any download.
  EXPECT_EQ(cdn.server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(mods() / "C1.jar"));
}

// Walks through the title's choices with real calls. With a project, an install is named, an
// update of one version is named and an update of three is counted; without a project the count is
// used, even for one version.
TEST_F(ContentInstallCommand, InstallVersionsTitleByProjectUpdateAndCount) {
  for (const char* id : {"P", "Q", "R", "S"}) project(id);
  const struct {
    json project;  // null: not given
    bool update;
    json versions;
    const char* kind;
    json title;
  } cases[] = {
      {"P-slug", false, {"P1"}, "content_install", {{"code", "install"}, {"params", {{"name", "Title P"}}}}},
      {"P", true, {"P1"}, "content_update", {{"code", "update"}, {"params", {{"name", "Title P"}}}}},
      {"P", true, {"P1", "Q1", "R1"}, "content_update", {{"code", "updateMods"}, {"params", {{"count", 3}}}}},
      {nullptr, false, {"P1", "Q1"}, "content_install", {{"code", "installMods"}, {"params", {{"count", 2}}}}},
      {nullptr, true, {"S1"}, "content_update", {{"code", "updateMods"}, {"params", {{"count", 1}}}}},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, under both the id and the slug, so that a case without a project
    // can show that it asked for neither.
    const std::size_t project_requests = modrinth.count("/v2/project/P") + modrinth.count("/v2/project/P-slug");
    // A case without a project sends projectId as JSON null, which must act like a missing key.
    json args{{"instanceId", "f"}, {"versionIds", c.versions}, {"update", c.update}, {"projectId", c.project}};
    auto r = call("content_install_versions", args);
    ASSERT_TRUE(r.ok) << args.dump() << ": " << r.text;
    EXPECT_EQ(r.value["kind"], c.kind) << args.dump();
    EXPECT_EQ(r.value["title"], c.title) << args.dump();
    if (c.project.is_null()) {
      EXPECT_FALSE(r.value.contains("projectId")) << r.text;
      EXPECT_EQ(modrinth.count("/v2/project/P") + modrinth.count("/v2/project/P-slug"), project_requests);
    } else {
      // Holds for "P-slug" as well as "P": the record carries the id from the fetched project, not
      // the text that was sent.
      EXPECT_EQ(r.value["projectId"], "P") << r.text;
    }
    // Waiting for the end here keeps the cases one after another, as they share one mods folder
    // and several install "P1" again.
    EXPECT_EQ(ended(r.value["id"])["state"], "done") << args.dump();
  }
  for (const char* file : {"P.jar", "Q.jar", "R.jar", "S.jar"}) EXPECT_TRUE(fs::exists(mods() / file)) << file;
}

TEST_F(ContentInstallCommand, InstallVersionsWithoutVersionsOnlyTurnsFilesOnAndOff) {
  // Nothing has been installed yet, so the folder is made by hand before files are written into
  // it.
  fs::create_directories(mods());
  write_file(mods() / "off.jar", "off");
  write_file(mods() / "on.jar.disabled", "on");
  // enable and disable null: nothing changes.
  auto none = call("content_install_versions", {{"instanceId", "f"},
                                                {"versionIds", json::array()},
                                                {"update", false},
                                                {"enable", nullptr},
                                                {"disable", nullptr}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.value["title"], (json{{"code", "installMods"}, {"params", {{"count", 0}}}}));
  EXPECT_EQ(ended(none.value["id"])["state"], "done");
  EXPECT_TRUE(fs::exists(mods() / "off.jar"));
  EXPECT_TRUE(fs::exists(mods() / "on.jar.disabled"));

  // Each file is named as it is on disk now: "on.jar.disabled" loses its suffix and "off.jar"
  // gains one. `update` is true here and false above, which changes the title but not the work.
  auto toggled = call("content_install_versions", {{"instanceId", "f"},
                                                   {"versionIds", json::array()},
                                                   {"update", true},
                                                   {"enable", {"on.jar.disabled"}},
                                                   {"disable", {"off.jar"}}});
  ASSERT_TRUE(toggled.ok) << toggled.text;
  EXPECT_EQ(ended(toggled.value["id"])["state"], "done");
  EXPECT_TRUE(fs::exists(mods() / "off.jar.disabled"));
  EXPECT_TRUE(fs::exists(mods() / "on.jar"));
  // Covers both calls: with no project and no versions there is nothing to ask Modrinth.
  EXPECT_EQ(modrinth.total_requests(), 0u);
}

TEST_F(ContentInstallCommand, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const std::size_t before = task_count();
  // `says` is only a part of the expected text. The cases cover a missing required key and a value
  // of the wrong type, for required and optional keys alike.
  const struct {
    const char* command;
    json args;
    const char* says;
  } cases[] = {
      {"content_install", {{"instanceId", "f"}}, "command content_install missing required key projectId"},
      {"content_install", {{"instanceId", "f"}, {"projectId", 5}}, "invalid args `projectId` for command"},
      {"content_install", {{"instanceId", "f"}, {"projectId", "A"}, {"versionId", 1}}, "invalid args `versionId`"},
      {"content_install_versions", {{"instanceId", "f"}, {"versionIds", json::array()}}, "missing required key update"},
      {"content_install_versions", {{"instanceId", "f"}, {"versionIds", "A1"}, {"update", false}},
       "invalid args `versionIds`"},
      {"content_install_versions", {{"instanceId", "f"}, {"versionIds", json::array()}, {"update", false}, {"enable", "x"}},
       "invalid args `enable`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    // Refused arguments answer with a plain string, unlike the failures above, which carry a code.
    ASSERT_TRUE(r.value.is_string()) << r.text;
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
  }
  EXPECT_EQ(modrinth.total_requests(), 0u);
  EXPECT_EQ(task_count(), before);
}

}  // namespace
}  // namespace varu::app
