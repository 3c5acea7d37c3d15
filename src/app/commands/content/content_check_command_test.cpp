/*
 * Runs content_check through the dispatcher against a fake Modrinth and a real mods folder.
 * Projects are registered on the fake with jars built for the test, and replies are compared as
 * raw text where key order matters, by field elsewhere. Comparing the fake's request count before
 * and after a call shows that refused and unchecked calls never reach Modrinth.
 */
#include "app/commands/content/content_check_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/content/content_command_test_support.h"
#include "content/content/jar_test_support.h"

namespace varu::app {
namespace {

using content::testing::FakeVersion;
using content::testing::fabric_mod_json;
using json = nlohmann::ordered_json;

// The complete unchecked answer. Its `ok` is false as well, so a caller has to look at `checked`
// before `ok` means anything.
constexpr const char* kUnchecked =
    R"({"checked":false,"ok":false,"problems":[],"options":[],"heldBack":[],"warnings":[]})";

class ContentCheckCommand : public testing::ContentCommandFixture {
 protected:
  // A project on the fake with one version for Fabric 1.21 whose jar
  // declares `mod_json`.
  void project(const std::string& id, const std::string& title, const std::string& mod_json) {
    // Ids derive from the project's: project "a" gets version "a1", file "a.jar" and slug
    // "a-slug".
    FakeVersion v{.id = id + "1", .project = id, .game_versions = {"1.21"}};
    // The jar is built under a scratch name in the test's own folder and only its bytes are
    // served. The mods folder stays untouched, which the later checks for a.jar and b.jar rely on.
    v.files = {cdn.serve(
        {.filename = id + ".jar",
         .bytes = content::testing::jar_bytes(dir / (id + "-scratch.jar"), {{"fabric.mod.json", mod_json}})})};
    modrinth.add_project(id, id + "-slug", json{{"id", id}, {"slug", id + "-slug"}, {"title", title}}.dump());
    content::testing::serve_versions(modrinth, id, {v});
  }
  // Leaves out `versionId`, while the first check below sends it as null; both forms are accepted.
  static json install(const std::string& project) { return {{"kind", "install"}, {"projectId", project}}; }
  testing::Reply check(const std::string& id, const std::string& kind, const json& request) {
    return call("content_check", {{"instanceId", id}, {"kind", kind}, {"request", request}});
  }
};

// Beta declares that it breaks any version of mod "c", and c.jar 3.0 already lies in the
// instance's mods folder, so installing Beta conflicts while Alpha fits.
TEST_F(ContentCheckCommand, AnInstallThatFitsAndOneThatConflicts) {
  project("a", "Alpha", fabric_mod_json("a", "1.0"));
  project("b", "Beta", fabric_mod_json("b", "2.0", R"(,"breaks":{"c":"*"})"));
  content::testing::write_jar(folder_of("f") / "c.jar", {{"fabric.mod.json", fabric_mod_json("c", "3.0")}});

  // Asks by slug with no version chosen; the answer names the project by its id "a" and the
  // version found for it, "a1".
  auto fits = check("f", "mod", {{"kind", "install"}, {"projectId", "a-slug"}, {"versionId", nullptr}});
  ASSERT_TRUE(fits.ok) << fits.text;
  EXPECT_EQ(fits.text,
            R"({"checked":true,"ok":true,"problems":[],"options":[{"kind":"asked","installs":[)"
            R"({"projectId":"a","versionId":"a1","title":"Alpha","version":"1.0","channel":"release",)"
            R"("dependency":false}]}],"heldBack":[],"warnings":[]})");

  auto conflicts = check("f", "mod", install("b"));
  // The call itself succeeds although the change doesn't fit. The conflict is reported inside the
  // answer, as `ok` false with a problem, not as a command error.
  ASSERT_TRUE(conflicts.ok) << conflicts.text;
  EXPECT_EQ(conflicts.value["checked"], true);
  EXPECT_EQ(conflicts.value["ok"], false) << conflicts.text;
  ASSERT_FALSE(conflicts.value["problems"].empty()) << conflicts.text;
  EXPECT_EQ(conflicts.value["problems"][0]["code"], "breaks") << conflicts.text;
  EXPECT_EQ(conflicts.value["problems"][0]["mod"]["name"], "Beta");
  // Nothing was installed by the check.
  EXPECT_FALSE(std::filesystem::exists(folder_of("f") / "b.jar"));
  EXPECT_FALSE(std::filesystem::exists(folder_of("f") / "a.jar"));
}

// No project is registered here, and the request count must stay the same: these answers are given
// without looking the project up.
TEST_F(ContentCheckCommand, OtherKindsAndVanillaAreUncheckedButAnUnknownInstanceFails) {
  add_instance("v");
  const std::size_t asked = modrinth.total_requests();
  // The first pair is spelled out so that the element type can be deduced; the braced ones after
  // it take that type.
  for (const auto& [id, kind] : {std::pair{"f", "resourcepack"}, {"f", "datapack"}, {"v", "mod"}}) {
    auto r = check(id, kind, install("a"));
    ASSERT_TRUE(r.ok) << id << " " << kind << ": " << r.text;
    EXPECT_EQ(r.text, kUnchecked) << id << " " << kind;
  }
  EXPECT_EQ(modrinth.total_requests(), asked);
  // "shaderpack" would be answered unchecked for a known instance, so its error here shows that
  // the instance is looked up before the kind matters.
  for (const char* kind : {"mod", "shaderpack"})
    EXPECT_EQ(check("nope", kind, {{"kind", "repair"}}).code(), "instance_not_found") << kind;
}

// Covers faults inside `request`, a kind in the wrong case and missing top-level keys. Each row is
// matched on a part of the message, so the wording around it may change.
TEST_F(ContentCheckCommand, BadArgumentsAreRefusedBeforeTheCheckRuns) {
  const std::size_t asked = modrinth.total_requests();
  const struct {
    json args;
    const char* says;
  } cases[] = {
      {{{"instanceId", "f"}, {"kind", "mod"}, {"request", {{"projectId", "a"}}}}, "missing field `kind`"},
      {{{"instanceId", "f"}, {"kind", "mod"}, {"request", {{"kind", "explode"}}}}, "unknown variant `explode`"},
      {{{"instanceId", "f"}, {"kind", "mod"}, {"request", {{"kind", "install"}}}}, "missing field `projectId`"},
      {{{"instanceId", "f"}, {"kind", "Mod"}, {"request", {{"kind", "repair"}}}}, "unknown variant `Mod`"},
      {{{"instanceId", "f"}, {"kind", "mod"}}, "missing required key request"},
      {{{"kind", "mod"}, {"request", {{"kind", "repair"}}}}, "missing required key instanceId"},
  };
  for (const auto& c : cases) {
    auto r = call("content_check", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
  }
  // A key given twice can only be sent as text.
  auto twice = call_text("content_check",
                         R"({"instanceId":"f","kind":"mod","request":{"kind":"repair","kind":"repair"}})");
  // The outer `kind` and the one in `request` belong to different objects and don't clash; the
  // repeated key inside `request` is what gets refused.
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.text.find("duplicate field `kind`"), std::string::npos) << twice.text;
  EXPECT_EQ(modrinth.total_requests(), asked);
}

}  // namespace
}  // namespace varu::app
