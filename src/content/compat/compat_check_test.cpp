/*
 * Runs the compatibility check end to end against an instance in the test directory, a fake
 * Modrinth and a fake CDN, and compares the answers with literal JSON or lists of options. A
 * typical test publishes versions and projects on the fake, writes jars into the instance's mods
 * folder, and then asks through the fixture's answer(). An installed jar is tied to a published
 * version by its SHA-1, so the bytes on disk and the bytes registered with the fake have to be the
 * same. The last test needs no instance and covers only the reading of requests.
 */
#include "content/compat/compat_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/util/hash.h"
#include "game/instance/instance_config.h"
#include "game/java/probe.h"
#include "game/state/game.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using json = nlohmann::ordered_json;

// An instance on Fabric 1.20.1 (never installed: Java unknown) whose mods
// are jars built now, some linked to versions of the Modrinth fake.
class CompatCheck : public content::testing::CdnInstallTest {
 protected:
  // Members are initialised in the order they are declared, so `paths` has to stay above `game`,
  // which is built from it.
  core::Paths paths{dir_.path()};
  std::shared_ptr<game::Game> game = game::Game::create(game::GameOptions{.paths = paths});
  game::java::ProbeCache probes{dir_.path() / "cache" / "java-probes.json"};

  // The base set-up has to be called by hand because this override replaces it. Minecraft 1.20.1
  // is the version the expected answers below rely on, for instance when a mod needs 1.21.
  void SetUp() override {
    ModrinthTest::SetUp();
    auto config = game::new_instance_config("Inst", "1.20.1", {game::Loader::Fabric, "0.16.0"});
    ASSERT_TRUE(game::write_config_blocking(paths, "inst", config));
  }
  // Only builds the path. file() creates the directory, so a test that writes here directly has to
  // call file() first.
  fs::path mods() const { return game::instance_game_dir(paths, "inst") / "mods"; }

  // `extra` is pasted into the JSON text after the other keys, so it has to begin with a comma, as
  // in ,"depends":{"lib":">=2"}.
  static std::string mod(const std::string& id, const std::string& version, const std::string& extra = "") {
    return content::testing::fabric_mod_json(id, version, extra);
  }
  std::string jar_bytes(const std::string& mod_json) { return scratch_jar({{"fabric.mod.json", mod_json}}); }
  // A version of `project` on the CDN whose jar declares `mod_json`.
  FakeVersion version(const std::string& id, const std::string& project, const std::string& mod_json,
                      const std::string& date = "2024-01-01T00:00:00Z") {
    // Tests that publish several versions of a project give the newer one the later date, as A2 in
    // February after A1 in January. Those with a single version can keep the default.
    FakeVersion v{.id = id, .project = project, .date = date};
    v.files = {serve_jar(id, {{"fabric.mod.json", mod_json}})};
    return v;
  }
  void project(const std::string& id, const std::string& title, const std::vector<FakeVersion>& versions) {
    // The slug is the id with "-slug" added, so project "a" can be asked for as "a" or as
    // "a-slug".
    fake_.add_project(id, id + "-slug", json{{"id", id}, {"slug", id + "-slug"}, {"title", title}}.dump());
    content::testing::serve_versions(fake_, id, versions);
  }
  // A mod file in the instance; linked to `linked` when given (the fake
  // knows the file's SHA-1).
  void file(const std::string& name, const std::string& mod_json, const FakeVersion* linked = nullptr) {
    // The bytes are built once and used for the disk, the CDN and the hash. Building them again
    // for each use could give another SHA-1 and lose the link.
    const std::string bytes = jar_bytes(mod_json);
    fs::create_directories(mods());
    // Binary mode keeps newline translation from changing the bytes. The stream is a temporary, so
    // the file is flushed and closed by the end of this statement, before a check can read it.
    std::ofstream(mods() / name, std::ios::binary) << bytes;
    if (linked) {
      // Works on a copy whose file is replaced by the one on disk, so the installed jar may
      // declare something else than the jar published for that version. The repair test uses this:
      // its a.jar needs lib, while the published A1 does not.
      FakeVersion v = *linked;
      v.files = {cdn.serve({.filename = name, .bytes = bytes})};
      fake_.add_version(v.id, v.json(), {core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, bytes))});
    }
  }
  // Hands back the result untouched, for tests that look at the unchecked answer or pass another
  // content kind. answer() is the shorter way when success is expected.
  core::Result<CheckAnswer> check(const ChangeRequest& change, std::string_view kind = "mod") {
    const InstallServices services{
        .modrinth = client_,
        .downloads = std::make_shared<core::Downloader>(content::testing::quick_downloader()),
        .endpoints = &cdn.endpoints};
    return compat_check(services, *game, probes, "inst", kind, change);
  }
  // EXPECT_TRUE records a failure but lets the test run on, so an empty answer is returned instead
  // of reading a value that isn't there. The error is only read for the message of a failed
  // expectation.
  CheckAnswer answer(const ChangeRequest& change) {
    auto a = check(change);
    EXPECT_TRUE(a) << a.error().to_string();
    return a ? std::move(*a) : CheckAnswer{};
  }
  // Keeps the order of the options, which is part of what the tests compare.
  static std::vector<std::string> kinds(const CheckAnswer& a) {
    std::vector<std::string> out;
    for (const auto& o : a.options) out.emplace_back(option_kind_name(o.kind));
    return out;
  }
  // Each entry reads project@version, such as "b@B2" for version B2 of project b.
  static std::vector<std::string> installs(const CheckOption& o) {
    std::vector<std::string> out;
    for (const auto& v : o.installs) out.push_back(v.project_id + "@" + v.version_id);
    return out;
  }
  static std::vector<std::string> files(const std::vector<FileRef>& refs) {
    std::vector<std::string> out;
    for (const auto& f : refs) out.push_back(f.file);
    return out;
  }
};

// Unchecked is not the same as healthy: a repair with no mods gives ok, while another content kind
// or an instance without a loader gives the default answer, where both checked and ok are false.
TEST_F(CompatCheck, OtherContentAndVanillaInstancesAreNotChecked) {
  // With no mods, a repair finds nothing wrong.
  EXPECT_EQ(answer({.kind = ChangeRequest::Kind::Repair}), CheckAnswer{.ok = true});
  // Counted after the repair above, so only the two unchecked calls fall between the two readings.
  // Equal counts at the end show that neither of them asked Modrinth.
  const std::size_t asked_before = fake_.total_requests();
  auto unchecked = check({.kind = ChangeRequest::Kind::Repair}, "resourcepack");
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(*unchecked, CheckAnswer{});
  // Writing a config without a loader turns the same instance into a vanilla one. Project "a" is
  // never published in this test, so the check has to stop before it looks the project up.
  ASSERT_TRUE(game::write_config_blocking(paths, "inst", game::new_instance_config("Inst", "1.20.1")));
  unchecked = check({.kind = ChangeRequest::Kind::Install, .project_id = "a"});
  ASSERT_TRUE(unchecked);
  // Compares the dumped text, which also pins the order of the keys and shows that empty lists are
  // written out.
  EXPECT_EQ(check_answer_json(*unchecked).dump(),
            R"({"checked":false,"ok":false,"problems":[],"options":[],"heldBack":[],"warnings":[]})");
  EXPECT_EQ(fake_.total_requests(), asked_before);
  // A missing instance is its own error.
  auto gone = compat_check({.modrinth = client_}, *game, probes, "gone", "mod", {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(code_of(gone.error()), "instance_not_found");
}

// The whole answer is compared, including the names of its keys. The request uses the slug, while
// the answer names the project by its id.
TEST_F(CompatCheck, AnInstallThatFitsAsTheFrontEndReceivesIt) {
  auto lib = version("L1", "lib", mod("lib", "2.0"));
  // The version carries a build part that the answer drops: "1.0+mc1.20" in the jar is shown as
  // "1.0". The conflict with c is only a warning, so the answer stays ok.
  auto a = version("A1", "a", mod("a", "1.0+mc1.20", R"(,"depends":{"lib":">=2"},"conflicts":{"c":"*"})"));
  // The need for lib is stated twice, in the jar and in the Modrinth version. The expected answer
  // still lists L1 once, marked as a dependency.
  a.dependencies = json::array({content::testing::required_project("lib")});
  project("a", "Alpha", {a});
  project("lib", "Lib", {lib});
  // Not linked and without a name of its own, so the warning calls this mod by its file name,
  // "c.jar".
  file("c.jar", mod("c", "3.0"));

  const CheckAnswer fits = answer({.kind = ChangeRequest::Kind::Install, .project_id = "a-slug"});
  EXPECT_EQ(check_answer_json(fits), json::parse(R"({"checked":true,"ok":true,"problems":[],"options":[
      {"kind":"asked","installs":[
        {"projectId":"a","versionId":"A1","title":"Alpha","version":"1.0","channel":"release","dependency":false},
        {"projectId":"lib","versionId":"L1","title":"Lib","version":"2.0","channel":"release","dependency":true}]}],
      "heldBack":[],
      "warnings":[{"code":"conflicts","mod":{"name":"Alpha","version":"1.0"},"other":{"name":"c.jar","version":"3.0"}}]})"));

  // A project with no version for the instance: one problem, no options.
  project("none", "Nothing", {});
  // With an empty version list the check still succeeds: the lack of a version is a problem in the
  // answer, not an error of the call.
  const CheckAnswer missing = answer({.kind = ChangeRequest::Kind::Install, .project_id = "none"});
  EXPECT_EQ(check_answer_json(missing), json::parse(R"({"checked":true,"ok":false,"problems":[
      {"code":"noVersion","mod":"Nothing","minecraft":"1.20.1","loader":"fabric"}],"options":[],"heldBack":[],"warnings":[]})"));
}

// A2 breaks b below 2.0 and B 1.0 is installed, so there are three ways out: take A1 instead, take
// A2 and move B to B2, or take A2 and leave B as it is.
TEST_F(CompatCheck, AnAskedVersionThatBreaksAnInstalledModGivesEachInstallOption) {
  // A2 breaks the installed B 1.0; A1 doesn't; B2 would suit A2.
  project("a", "Alpha",
          {version("A2", "a", mod("a", "2.0", R"(,"breaks":{"b":"<2.0"})"), "2024-02-01T00:00:00Z"),
           version("A1", "a", mod("a", "1.0"), "2024-01-01T00:00:00Z")});
  // Kept in a variable because it is used twice, once in the project's version list and once to
  // link b.jar to it.
  auto b1 = version("B1", "b", mod("b", "1.0"), "2024-01-01T00:00:00Z");
  project("b", "Beta", {version("B2", "b", mod("b", "2.0"), "2024-02-01T00:00:00Z"), b1});
  file("b.jar", mod("b", "1.0"), &b1);

  const CheckAnswer a = answer({.kind = ChangeRequest::Kind::Install, .project_id = "a", .version_id = "A2"});
  EXPECT_TRUE(a.checked);
  EXPECT_FALSE(a.ok);
  // `needs` turns the broken range round into what would be accepted: breaking "<2.0" is told as
  // at least 2.0.
  EXPECT_EQ(json(why_json(a.problems.at(0))),
            json::parse(R"({"code":"breaks","mod":{"name":"Alpha","version":"2.0"},"other":{"name":"Beta","version":"1.0"},
                            "needs":{"op":"atLeast","version":"2.0"}})"));
  ASSERT_EQ(kinds(a), (std::vector<std::string>{"version", "withOthers", "anyway"}));
  EXPECT_EQ(installs(a.options[0]), (std::vector<std::string>{"a@A1"}));
  EXPECT_EQ(installs(a.options[1]), (std::vector<std::string>{"a@A2", "b@B2"}));
  // `from` is the installed version that the install replaces, here B 1.0 on its way to 2.0.
  EXPECT_EQ(a.options[1].installs[1].from, "1.0");
  EXPECT_EQ(installs(a.options[2]), (std::vector<std::string>{"a@A2"}));
  EXPECT_TRUE(a.warnings.empty());

  // Updating the installed mod: only newer versions, the installed one as `from`.
  const CheckAnswer update = answer({.kind = ChangeRequest::Kind::Update, .files = {"b.jar", "unknown.jar"}});
  // "unknown.jar" is not in the mods folder, yet the update is still ok and offers only b.
  EXPECT_TRUE(update.ok);
  ASSERT_EQ(kinds(update), (std::vector<std::string>{"asked"}));
  EXPECT_EQ(check_option_json(update.options[0]).dump(),
            R"({"kind":"asked","installs":[{"projectId":"b","versionId":"B2","title":"Beta","version":"2.0","channel":"release","from":"1.0","dependency":false}]})");
}

// Covers the options for turning a file on: with the turned-off mod it needs, with the mod it
// breaks turned off, as asked, or anyway. The files add up through the test, so each later step
// sees the earlier ones too.
TEST_F(CompatCheck, TurningOnAFileThatNeedsATurnedOffMod) {
  // These files aren't linked, so their titles come from the "name" in the jar.
  file("a.jar.disabled", mod("a", "1.0", R"(,"name":"Alpha","depends":{"lib":">=1"})"));
  file("lib.jar.disabled", mod("lib", "1.5", R"(,"name":"Lib")"));
  const CheckAnswer a = answer({.kind = ChangeRequest::Kind::Enable, .file = "a.jar.disabled"});
  EXPECT_TRUE(a.checked);
  EXPECT_FALSE(a.ok);
  // lib 1.5 meets ">=1", so the problem is that Lib is turned off, not that it is absent. The
  // first option turns on both files, and "anyway" turns on only the one asked for.
  EXPECT_EQ(check_answer_json(a), json::parse(R"({"checked":true,"ok":false,"problems":[
      {"code":"needsTurnedOff","mod":{"name":"Alpha","version":"1.0"},"dependency":"Lib"}],"options":[
      {"kind":"turnOn","installs":[],"enable":[{"file":"a.jar.disabled","title":"Alpha"},{"file":"lib.jar.disabled","title":"Lib"}]},
      {"kind":"anyway","installs":[],"enable":[{"file":"a.jar.disabled","title":"Alpha"}]}],"heldBack":[],"warnings":[]})"));

  // A file that breaks an installed mod: turn that one off, or anyway.
  file("c.jar", mod("c", "1.0", R"(,"name":"Cee")"));
  // The range "*" covers c 1.0, which is turned on, so turning d on offers to turn c.jar off. The
  // need of the still turned-off a.jar plays no part.
  file("d.jar.disabled", mod("d", "1.0", R"(,"name":"Dee","breaks":{"c":"*"})"));
  const CheckAnswer d = answer({.kind = ChangeRequest::Kind::Enable, .file = "d.jar.disabled"});
  ASSERT_EQ(kinds(d), (std::vector<std::string>{"turnOff", "anyway"}));
  EXPECT_EQ(files(d.options[0].disable), (std::vector<std::string>{"c.jar"}));
  EXPECT_EQ(files(d.options[0].enable), (std::vector<std::string>{"d.jar.disabled"}));

  // A file that adds no problem, and one whose declarations can't be read.
  EXPECT_EQ(kinds(answer({.kind = ChangeRequest::Kind::Enable, .file = "lib.jar.disabled"})),
            (std::vector<std::string>{"asked"}));
  // Written directly, since file() would build a proper jar. With nothing readable inside, the
  // check finds no problem, and the title falls back to the file name.
  std::ofstream(mods() / "broken.jar.disabled") << "not a jar";
  const CheckAnswer broken = answer({.kind = ChangeRequest::Kind::Enable, .file = "broken.jar.disabled"});
  EXPECT_TRUE(broken.ok);
  EXPECT_EQ(broken.options, (std::vector<CheckOption>{{.kind = OptionKind::Asked,
                                                        .enable = {{"broken.jar.disabled", "broken.jar.disabled"}}}}));
}

TEST_F(CompatCheck, ARepairWithoutRepeatsOffersTurnOnRepairAndTurnOff) {
  // Two files, both "Alpha 1.0", both needing the turned-off Lib: one reason.
  auto a1 = version("A1", "pa", mod("alpha", "1.0"), "2024-01-01T00:00:00Z");
  // The mod ids differ, so the two files are not copies of one mod. Title and version are the
  // same, so their two reasons come out equal and only one is kept.
  auto b1 = version("B1", "pb", mod("alpha2", "1.0"), "2024-01-01T00:00:00Z");
  project("pa", "Alpha", {version("A2", "pa", mod("alpha", "2.0"), "2024-02-01T00:00:00Z"), a1});
  project("pb", "Alpha", {version("B2", "pb", mod("alpha2", "2.0"), "2024-02-01T00:00:00Z"), b1});
  file("a.jar", mod("alpha", "1.0", R"(,"depends":{"lib":"*"})"), &a1);
  file("b.jar", mod("alpha2", "1.0", R"(,"depends":{"lib":"*"})"), &b1);
  file("lib.jar.disabled", mod("lib", "1.0", R"(,"name":"Lib")"));

  const CheckAnswer r = answer({.kind = ChangeRequest::Kind::Repair});
  // `checked` is false for a repair even though problems are listed, so it can't be read as a sign
  // that nothing was found.
  EXPECT_FALSE(r.checked);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(check_answer_json(r)["problems"],
            json::parse(R"([{"code":"needsTurnedOff","mod":{"name":"Alpha","version":"1.0"},"dependency":"Lib"}])"));
  ASSERT_EQ(kinds(r), (std::vector<std::string>{"turnOn", "repair", "turnOff"}));
  EXPECT_EQ(files(r.options[0].enable), (std::vector<std::string>{"lib.jar.disabled"}));
  EXPECT_EQ(installs(r.options[1]), (std::vector<std::string>{"pa@A2", "pb@B2"}));
  // Merging equal reasons doesn't merge the files behind them: both jars are still listed to be
  // turned off, just as both projects are updated in the repair option.
  EXPECT_EQ(files(r.options[2].disable), (std::vector<std::string>{"a.jar", "b.jar"}));

  // Healthy once Lib is on: ok, nothing to offer.
  fs::rename(mods() / "lib.jar.disabled", mods() / "lib.jar");
  // The rename alone turns Lib on. Its version 1.0 meets "*", so both needs are served.
  const CheckAnswer healthy = answer({.kind = ChangeRequest::Kind::Repair});
  EXPECT_TRUE(healthy.ok);
  EXPECT_TRUE(healthy.options.empty());
}

// The turned-off file is linked to A1, the very version the install would pick, so `installs`
// stays empty and the file is turned on. Its title is the project's "Alpha", not the jar's "Alpha
// Mod".
TEST_F(CompatCheck, AnInstallOfATurnedOffCopyTurnsItOnInstead) {
  auto a1 = version("A1", "a", mod("a", "1.0"));
  project("a", "Alpha", {a1});
  file("a.jar.disabled", mod("a", "1.0", R"(,"name":"Alpha Mod")"), &a1);
  const CheckAnswer a = answer({.kind = ChangeRequest::Kind::Install, .project_id = "a"});
  ASSERT_EQ(kinds(a), (std::vector<std::string>{"asked"}));
  EXPECT_TRUE(a.options[0].installs.empty());
  EXPECT_EQ(a.options[0].enable, (std::vector<FileRef>{{"a.jar.disabled", "Alpha"}}));
}

// B3 needs Minecraft 1.21 and the instance has 1.20.1, so Beta goes from B1 to B2 and B3 is
// reported as held back, with the reason.
TEST_F(CompatCheck, UpdatingEverythingHoldsBackAModThatCantTakeItsNewest) {
  auto b1 = version("B1", "b", mod("b", "1.0"), "2024-01-01T00:00:00Z");
  project("b", "Beta",
          {version("B3", "b", mod("b", "3.0", R"(,"depends":{"minecraft":">=1.21"})"), "2024-03-01T00:00:00Z"),
           version("B2", "b", mod("b", "2.0"), "2024-02-01T00:00:00Z"), b1});
  file("b.jar", mod("b", "1.0"), &b1);
  file("own.jar", mod("own", "1.0"));  // not linked: stays as it is
  const CheckAnswer all = answer({.kind = ChangeRequest::Kind::UpdateAll});
  // A held-back mod leaves ok false although there is an option to carry out, so a caller has to
  // look at the options as well.
  EXPECT_FALSE(all.checked);
  EXPECT_FALSE(all.ok);
  ASSERT_EQ(all.held_back.size(), 1u);
  EXPECT_EQ(held_back_json(all.held_back[0]), json::parse(R"({"projectId":"b","title":"Beta","version":"2.0","newer":"3.0",
      "why":{"code":"needs","mod":{"name":"Beta","version":"3.0"},"dependency":"Minecraft","range":{"op":"atLeast","version":"1.21"},"found":"1.20.1"}})"));
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"asked"}));
  EXPECT_EQ(installs(all.options[0]), (std::vector<std::string>{"b@B2"}));
}

// A case without `want` has to be refused.
TEST_F(CompatCheck, ChangeRequestsAsTheCommandSendsThem) {
  struct Case {
    const char* text;
    std::optional<ChangeRequest> want;
  };
  // Refused are a missing or unknown kind, a repeated key, and a missing key that the kind needs.
  // In {"kind":"enable","files":[]} the list is ignored, which leaves "file" missing. An empty
  // list is accepted for an update.
  const Case cases[] = {
      {R"({"kind":"install","projectId":"AABB","versionId":"V1"})",
       ChangeRequest{.kind = ChangeRequest::Kind::Install, .project_id = "AABB", .version_id = "V1"}},
      {R"({"kind":"update","files":["a.jar"]})", ChangeRequest{.kind = ChangeRequest::Kind::Update, .files = {"a.jar"}}},
      {R"({"kind":"updateAll"})", ChangeRequest{.kind = ChangeRequest::Kind::UpdateAll}},
      {R"({"kind":"enable","file":"a.jar.disabled"})",
       ChangeRequest{.kind = ChangeRequest::Kind::Enable, .file = "a.jar.disabled"}},
      {R"({"kind":"repair"})", ChangeRequest{.kind = ChangeRequest::Kind::Repair}},
      {R"({"kind":"install"})", std::nullopt},
      {R"({"kind":"enable","files":[]})", std::nullopt},
      {R"({"kind":"explode"})", std::nullopt},
      {R"({"kind":"updateAll","extra":1})", ChangeRequest{.kind = ChangeRequest::Kind::UpdateAll}},
      {R"({"kind":"install","projectId":"A","versionId":null})",
       ChangeRequest{.kind = ChangeRequest::Kind::Install, .project_id = "A"}},
      {R"({"kind":"update","files":[]})", ChangeRequest{.kind = ChangeRequest::Kind::Update}},
      {R"({"kind":"repair","kind":"repair"})", std::nullopt},
      {R"({"projectId":"A"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = core::json::read_document(c.text, "request", change_request_read);
    EXPECT_EQ(read.has_value(), c.want.has_value()) << c.text;
    // The expectation above doesn't end the test when it fails, so both sides are tested before
    // they are read.
    if (read && c.want) {
      EXPECT_EQ(*read, *c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace varu::content
