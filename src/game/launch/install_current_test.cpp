/*
 * Runs the update-before-launch path against local fake servers and a small installed instance on
 * disk, and judges it by the returned game, the number of install runs and the log text.
 * `PrelaunchTest` sets up an install that matches what the servers publish, so a test makes a
 * change or a failure by altering the servers or the files before it calls `ensure`. The update is
 * a real instance task whose work is a function the test sets. `PrelaunchRequiredFixTest` adds a
 * signed security rule, and the last test covers the text helpers without a server.
 */
#include "game/launch/install_current.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/ascii.h"
#include "core/async/waiting_test_support.h"
#include "core/command_error.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_tasks.h"
#include "game/java/probe.h"
#include "game/prelaunch/prepare_test_support.h"
#include "game/security/security_eval.h"
#include "game/security/security_swaps.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::game::launch {
namespace {

namespace fs = std::filesystem;
using testing::kLibPath;

std::string upper(std::string s) {
  for (auto& c : s) c = base::to_ascii_upper(c);
  return s;
}

// A test may still change `config`, `stamp` (followed by `write_stamp`), the endpoints or
// `install_work` after `SetUp`, as they are read when `ensure` runs. `rules` is different: it must
// be set before.
class PrelaunchTest : public testing::InstalledFixture {
 public:
  varu::testing::FakeMojang mojang;
  varu::testing::FakeMojangRuntime runtimes;
  varu::testing::HttpServer fabric;
  std::string runtime_sha1;
  // Counts runs of the install work, not requests for an update: a request that joins a running
  // task adds nothing. Atomic because the work and the test may be on different threads.
  std::atomic<int> installs{0};
  std::function<core::Status()> install_work = [] { return core::Status{}; };
  std::shared_ptr<Game> game;
  std::shared_ptr<core::security::SecurityRulesSource> rules;  // none: no security rules
  PrelaunchContext ctx;

  void SetUp() override {
    InstalledFixture::SetUp();
    core::log::Config log;
    // Only the target the launch code logs under is kept, from info up, so a test can take an
    // empty log as proof that neither an update nor a fallback was reported.
    log.filter = *core::log::Filter::parse("varu_game::install=info");
    log.file = log_file;
    log.to_stderr = false;
    ASSERT_TRUE(core::log::configure(log));

    mojang.add_version({.id = "1.21.1", .libraries = 1});
    mojang.set_manifest_sha1("1.21.1", upper(testing::kVanillaSha1));  // differs only in case: unchanged
    // The marker written below gets the digest published here. It still names 21.0.3 as its
    // version, which doesn't matter: the digests decide, so the runtime counts as unchanged.
    auto published = runtimes.publish("linux", "java-runtime-delta", "21.0.5",
                                      {{.path = "bin/java", .content = "x", .executable = true}});
    runtime_sha1 = published.manifest_sha1;
    write_marker(runtime_sha1, std::nullopt);
    ASSERT_TRUE(config_written());

    GameOptions options{.paths = paths};
    options.security_rules = rules;
    game = Game::create(std::move(options));
    ctx.game = game;
    ctx.probes = probes.get();
    // A client of its own: its connections close with the test, so the servers stop at once.
    ctx.upstream.http = std::make_shared<core::Http>(core::Http{core::loopback_http_client(), dir / "meta"});
    ctx.upstream.endpoints = core::Endpoints::builtin()
                                 .set(core::Endpoint::MojangMeta, mojang.base_url())
                                 .set(core::Endpoint::FabricMeta, fabric.url());
    ctx.upstream.java.mojang_meta = runtimes.base_url();
  }

  void write_marker(const std::string& sha1, std::optional<std::string> vendor) {
    java::RuntimeMarker marker = testing::runtime_marker("java-runtime-delta", "21.0.3", 21);
    marker.manifest_sha1 = sha1;
    marker.vendor = std::move(vendor);
    write_file(runtime_dir / java::kMarkerFile, *java::runtime_marker_json(marker));
  }
  bool config_written() { return write_config_blocking(paths, "inst", config).has_value(); }
  // The instance's install task, its work the test's `install_work`.
  StartedInstanceTask start_install(const std::string& id, core::Phrase title) {
    return start_instance_task(game, id, {"install", std::move(title)}, [this](const InstanceTaskRun&) {
      ++installs;
      return install_work();
    });
  }
  core::Result<std::optional<ReadyGame>> ensure() {
    return ensure_install_current(ctx, "inst", config, [this](const std::string& id, core::Phrase title) {
      return start_install(id, std::move(title));
    });
  }
};

TEST_F(PrelaunchTest, NothingChangedLaunchesTheFirstRecordQuietly) {
  auto ready = ensure();
  ASSERT_TRUE(ready) << ready.error().to_string();
  ASSERT_TRUE(*ready);
  EXPECT_FALSE((*ready)->updated);
  EXPECT_EQ((*ready)->game.version.id, "1.21.1");
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(log(), "");
}

TEST_F(PrelaunchTest, NotInstalledAsksNobody) {
  fs::remove(install_stamp_path(paths, "inst"));
  // Requests made so far are dropped, so the empty list after the call shows that the missing
  // stamp ended it before any version check went out.
  mojang.clear_requests();
  auto ready = ensure();
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  EXPECT_TRUE(mojang.requests().empty());
  EXPECT_EQ(runtimes.index_requests(), 0u);
}

TEST_F(PrelaunchTest, FailedChecksLaunchUncheckedWithTheirMessagesInOrder) {
  // Config and stamp name the same loader, so the game still counts as installed and the call gets
  // as far as asking the servers.
  config.loader = {Loader::Fabric, "0.16.9"};
  stamp.key = "1.21.1|fabric|0.16.9";
  stamp.loader_sha1 = "abc";
  write_stamp();
  fabric.route("/v2/versions/loader/1.21.1/0.16.9/profile/json", varu::testing::Reply{.status = 500});
  fabric.route("/v2/versions/loader/1.21.1", varu::testing::Reply{.status = 500});
  mojang.set_status("/mc/game/version_manifest_v2.json", 404);
  auto ready = ensure();
  ASSERT_TRUE(ready) << ready.error().to_string();
  ASSERT_TRUE(*ready);
  EXPECT_FALSE((*ready)->updated);
  EXPECT_EQ(installs, 0);
  const std::string text = log();
  const auto at = text.find("launching the installed files unchecked: ");
  ASSERT_NE(at, std::string::npos) << text;
  const auto line = text.substr(at, text.find('\n', at) - at);
  const auto first = line.find("version_manifest_v2.json");
  const auto sep = line.find("; ");
  ASSERT_NE(first, std::string::npos) << line;
  ASSERT_NE(sep, std::string::npos) << line;
  EXPECT_LT(first, sep) << line;  // the version check's failure comes first
  EXPECT_NE(line.find("instance=inst"), std::string::npos);
}

TEST_F(PrelaunchTest, WithoutNetworkTheCompleteInstallStillLaunches) {
  // With both servers stopped, the version check and the Java check each fail, and both failures
  // must appear in the one warning, joined by `; `.
  mojang.stop();
  runtimes.server().stop();
  auto ready = ensure();
  ASSERT_TRUE(ready) << ready.error().to_string();
  ASSERT_TRUE(*ready);
  EXPECT_FALSE((*ready)->updated);
  const std::string text = log();
  const auto at = text.find("launching the installed files unchecked: ");
  ASSERT_NE(at, std::string::npos) << text;
  const auto line = text.substr(at, text.find('\n', at) - at);
  const auto version = line.find("version_manifest_v2.json");
  const auto java = line.find(runtimes.index_path());
  ASSERT_NE(version, std::string::npos) << line;
  ASSERT_NE(java, std::string::npos) << line;
  EXPECT_LT(version, line.find("; ")) << line;
  EXPECT_LT(line.find("; "), java) << line;
}

TEST_F(PrelaunchTest, AVanishedVersionIsACheckFailureNotAChange) {
  // The manifest can be read but lists no versions. Counted as a change, the missing entry would
  // start an update to a version the manifest no longer offers.
  mojang.set_body("/mc/game/version_manifest_v2.json",
                  R"({"latest":{"release":"1.0","snapshot":"1.0"},"versions":[]})");
  auto ready = ensure();
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(installs, 0);
  EXPECT_NE(log().find("launching the installed files unchecked: Minecraft 1.21.1 doesn't exist."), std::string::npos)
      << log();
}

TEST_F(PrelaunchTest, ChangesUpdateThroughTheInstallTaskAndPrepareAgain) {
  // The version document changed, and the stamp records a rule no longer in force.
  mojang.set_manifest_sha1("1.21.1", mojang.add_version({.id = "1.21.1", .libraries = 1}).json.sha1);
  // Makes a second change, so the log line below has to join two texts in order: first the version
  // document, then the rules.
  stamp.security = {"old-rule@0123456789ab"};
  write_stamp();
  // Plays the part of an install by writing a stamp without the old rule. The empty list seen in
  // the result can therefore come only from a second preparation after the task.
  install_work = [this] {
    stamp.security.clear();
    write_stamp();
    return core::Status{};
  };
  auto ready = ensure();
  ASSERT_TRUE(ready) << ready.error().to_string();
  ASSERT_TRUE(*ready);
  EXPECT_TRUE((*ready)->updated);
  EXPECT_TRUE((*ready)->game.stamp.security.empty());
  EXPECT_EQ(installs, 1);
  const std::string expected = fmt::format(
      "changed upstream, updating before the launch: Minecraft 1.21.1's version JSON ({} -> {}), "
      "Varu's security rules (old-rule@0123456789ab -> none)",
      testing::kVanillaSha1.substr(0, 8), mojang.add_version({.id = "1.21.1", .libraries = 1}).json.sha1.substr(0, 8));
  EXPECT_NE(log().find(expected), std::string::npos) << log();
}

TEST_F(PrelaunchTest, UpdateEndings) {
  stamp.security = {"old-rule@0123456789ab"};  // a change on every run
  struct Case {
    const char* what;
    std::function<core::Status(PrelaunchTest&)> work;
    std::string error_code;  // empty: ready with the first record
    std::string log_part;
  };
  const std::vector<Case> cases{
      {"failed update launches the first record",
       [](PrelaunchTest&) -> core::Status {
         return core::fail(core::CoreError::area("loader_install_failed", "Setting up Forge failed.", {}, "exit 1"));
       },
       "", "the update failed, launching the installed files: Setting up Forge failed. (exit 1)"},
      {"cancelled update", [](PrelaunchTest&) -> core::Status { return core::fail(core::CoreError::cancelled()); },
       "cancelled", ""},
      {"update that leaves files missing",
       [](PrelaunchTest& t) -> core::Status {
         // The task reports success though a library is gone, so it's left to the second
         // preparation to find that out.
         fs::remove(t.paths.libraries_dir() / kLibPath);
         return {};
       },
       "install_incomplete", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from the same complete install: the stamp with its old rule and the library
    // file are put back, whatever the case before did to them.
    write_stamp();
    dir.write("store/libraries/" + kLibPath, "lib");
    install_work = [this, &c] { return c.work(*this); };
    auto ready = ensure();
    if (c.error_code.empty()) {
      ASSERT_TRUE(ready) << c.what << ": " << ready.error().to_string();
      ASSERT_TRUE(*ready) << c.what;
      EXPECT_FALSE((*ready)->updated) << c.what;
      EXPECT_NE(log().find(c.log_part), std::string::npos) << c.what << "\n" << log();
    } else {
      ASSERT_FALSE(ready) << c.what;
      EXPECT_EQ(core::error_code(ready.error()), c.error_code) << c.what;
    }
  }
  EXPECT_EQ(installs, 3);
}

TEST_F(PrelaunchTest, AnUpdateJoinsTheInstallTaskAlreadyRunning) {
  stamp.security = {"old-rule@0123456789ab"};
  write_stamp();
  // The promise holds the repair open until the test lets it go, so the update request is sure to
  // meet a running task.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  install_work = [released] {
    released.wait();
    return core::Status{};
  };
  auto running = start_install("inst", core::Phrase{"repairInstance", {}, "Repairing inst"});
  ASSERT_TRUE(running.fresh);
  auto pending = std::async(std::launch::async, [this] { return ensure(); });
  // The repair ends only once the update waits on its outcome.
  core::async::testing::await_waiting(*running.entry.outcome, 1);
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  auto ready = pending.get();
  ASSERT_TRUE(ready && *ready);
  EXPECT_TRUE((*ready)->updated);
  EXPECT_EQ(installs, 1);  // the repair only; no second task started
}

TEST_F(PrelaunchTest, JavaRuntimeCheck) {
  struct Case {
    const char* what;
    std::string marker_sha1;
    std::optional<std::string> vendor;
    std::optional<std::string> change;
  };
  // The digest `m1` differs from the published one, which is a change for the plain runtime but
  // not for the one with the Adoptium vendor; an empty digest gives nothing to compare. The change
  // text has both versions, 21.0.3 from the marker and 21.0.5 as published.
  const std::vector<Case> cases{
      {"same runtime", runtime_sha1, std::nullopt, std::nullopt},
      {"same runtime, other case", upper(runtime_sha1), std::nullopt, std::nullopt},
      {"a newer runtime", "m1", std::nullopt, "Java runtime java-runtime-delta (21.0.3 -> 21.0.5)"},
      {"an Adoptium runtime is never compared", "m1", "Eclipse Adoptium", std::nullopt},
      {"no recorded digest", "", std::nullopt, std::nullopt},
  };
  // Prepared once, before the markers are rewritten. The cases still give different results, so
  // the check reads the marker from disk at each call and not from this record.
  auto prepared = prepare_installed_game(*game, *probes, "inst", config);
  ASSERT_TRUE(prepared && *prepared);
  for (const auto& c : cases) {
    write_marker(c.marker_sha1, c.vendor);
    auto result = check_java_runtime(ctx.upstream, paths, **prepared);
    ASSERT_TRUE(result) << c.what << ": " << result.error().to_string();
    EXPECT_EQ(*result, c.change) << c.what;
  }
  // A Java the user chose is never compared.
  write_marker("m1", std::nullopt);
  PreparedGame chosen = **prepared;
  chosen.java.managed = false;
  EXPECT_EQ(*check_java_runtime(ctx.upstream, paths, chosen), std::nullopt);
}

TEST_F(PrelaunchTest, SlowUpstreamIsAbandonedAfterFiveSeconds) {
  varu::testing::HttpServer slow;
  // The answer would take 20 s, well past the 5 s bound, while the changed rule set below would by
  // itself start an update. With no install run, the test shows that one late check discards what
  // the others found.
  slow.route("/mc/game/version_manifest_v2.json", varu::testing::Reply{.body = "{}", .delay = std::chrono::seconds(20)});
  ctx.upstream.endpoints.set(core::Endpoint::MojangMeta, slow.url());
  stamp.security = {"old-rule@0123456789ab"};  // a change the finished check found: dropped too
  write_stamp();
  const auto start = std::chrono::steady_clock::now();
  auto ready = ensure();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ready && *ready);
  EXPECT_FALSE((*ready)->updated);
  EXPECT_EQ(installs, 0);
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(5) + varu::testing::timeouts::event()) << "the check wasn't given up";
  EXPECT_NE(log().find("launching the installed files unchecked: no answer within 5 s"), std::string::npos) << log();
}

// A signed rules document in force whose one rule requires the installed
// library com.example:lib 1.0 to be replaced by 2.0.
class PrelaunchRequiredFixTest : public PrelaunchTest {
 public:
  varu::testing::TestSigner signer;

  void SetUp() override {
    // The rule covers versions below 2.0, so the installed 1.0 needs the fix, and `required` is
    // what turns a missing fix into a refused launch.
    const std::string rule =
        R"({"id":"lib-fix","kind":"library_override","expires":"2099-01-01T00:00:00Z","reason":"cve",)"
        R"("library":"com.example:lib","versions":{"below":"2.0"},)"
        R"("replacement":{"name":"com.example:lib:2.0","url":"https://repo1.maven.org/maven2/com/example/lib/2.0/lib-2.0.jar",)"
        R"("sha1":"779f60f3844dadc3ef597976fcb1e5127b1f343d","size":3},"match":{},"required":true})";
    const std::string document = fmt::format(
        R"({{"format":1,"sequence":1,"issued":"2020-01-01T00:00:00Z","expires":"2099-01-01T00:00:00Z","rules":[{}]}})",
        rule);
    dir.write("security-rules.json", signer.envelope(core::security::kSecurityRulesPrefix, document));
    // The host name ends in the reserved `.invalid`, which never resolves, so the rules can come
    // only from the file written above.
    rules = core::security::security_rules_source(
        dir.path(), {std::string("https://rules.invalid/v1.json"), std::vector{signer.trusted()}});
    auto held = core::security::security_rules_current(*rules);
    // Stops here if the document was turned down; otherwise no rule would be in force and the
    // tests would fail far from the cause.
    ASSERT_TRUE(held && held->rules->rules.size() == 1u);
    // Comes last because the base `SetUp` passes `rules` to the game as it creates it.
    PrelaunchTest::SetUp();
  }
  // The stamp key of the rule, as an install that made the swap records it.
  std::string rule_key() const {
    // Worked out from the rules in force and not written as a literal, so the key still matches
    // when the rule's text above is edited.
    auto keys = security_rule_stamps(current_rules(*game), rule_target(config), {});
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? "" : keys.front();
  }
};

TEST_F(PrelaunchRequiredFixTest, UncheckedLaunchIsRefusedUntilTheFixIsInPlace) {
  struct Case {
    const char* what;
    bool fix_recorded;
    bool slow_upstream;  // no answer within the time bound: unchecked
    bool update_fails;   // the rules changed, the update fails: unchecked
    std::string reason;  // the refusal's detail; empty: the launch goes on
  };
  // In the second case the servers answer and the empty stamp differs from the rule in force,
  // which starts the update that then fails. The third case differs from the first only in the
  // recorded key, so the key alone lets the launch go on.
  const std::vector<Case> cases{
      {"checks time out, fix missing", false, true, false, "no answer within 5 s"},
      {"update fails, fix missing", false, false, true, "Setting up Forge failed. (exit 1)"},
      {"checks time out, fix recorded", true, true, false, ""},
  };
  varu::testing::HttpServer slow;
  slow.route("/mc/game/version_manifest_v2.json", varu::testing::Reply{.body = "{}", .delay = std::chrono::seconds(20)});
  for (const auto& c : cases) {
    installs = 0;
    stamp.security.clear();
    if (c.fix_recorded) stamp.security = {rule_key()};
    write_stamp();
    ctx.upstream.endpoints.set(core::Endpoint::MojangMeta, c.slow_upstream ? slow.url() : mojang.base_url());
    install_work = [&c]() -> core::Status {
      if (c.update_fails)
        return core::fail(core::CoreError::area("loader_install_failed", "Setting up Forge failed.", {}, "exit 1"));
      return {};
    };
    auto ready = ensure();
    EXPECT_EQ(installs, c.update_fails ? 1 : 0) << c.what;
    if (c.reason.empty()) {
      ASSERT_TRUE(ready) << c.what << ": " << ready.error().to_string();
      ASSERT_TRUE(*ready) << c.what;
      EXPECT_FALSE((*ready)->updated) << c.what;
      continue;
    }
    ASSERT_FALSE(ready) << c.what;
    // The refusal's message names the library still at its old version, and its detail says why
    // the launch was unchecked, so both causes reach the caller.
    const core::CommandError refusal = core::command_error_from_core(ready.error());
    EXPECT_EQ(refusal.code, "security_fix_missing") << c.what;
    EXPECT_NE(refusal.message.find("(lib 1.0)"), std::string::npos) << c.what << ": " << refusal.message;
    EXPECT_EQ(refusal.detail, c.reason) << c.what;
  }
  // Only the launch that went on logged its unchecked warning.
  const std::string text = log();
  const auto warned = text.find("launching the installed files unchecked: no answer within 5 s");
  ASSERT_NE(warned, std::string::npos) << text;
  // `find` gives the first such warning and `rfind` the last mention of launching. Had the first
  // case warned before it was refused, the two positions would differ.
  EXPECT_EQ(warned, text.rfind("launching")) << text;
}

TEST(PrelaunchTextTest, CombiningAndTexts) {
  using Kind = UpdateOutcome::Kind;
  const CheckResult same = std::optional<std::string>{};
  const CheckResult changed_a = std::optional<std::string>{"A"};
  const CheckResult changed_b = std::optional<std::string>{"B"};
  const CheckResult failed_x = core::fail(core::CoreError::area("x", "X failed."));
  const CheckResult failed_y = core::fail(core::CoreError::area("y", "Y failed."));
  struct Case {
    std::vector<std::optional<CheckResult>> results;
    UpdateOutcome outcome;
  };
  // Pins the precedence: a check without an answer outweighs everything, even a change already
  // found; a change outweighs failures, whose texts are dropped (`A, B` without `X failed.`); and
  // a failure outweighs unchanged results.
  const std::vector<Case> cases{
      {{same, same, same, same}, {Kind::Current, ""}},
      {{failed_x, same, failed_y, same}, {Kind::Unchecked, "X failed.; Y failed."}},
      {{failed_x, changed_a, same, changed_b}, {Kind::Changed, "A, B"}},
      {{changed_a, std::nullopt, same, same}, {Kind::Unchecked, "no answer within 5 s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(combine_checks(c.results), c.outcome);

  // At most eight bytes are kept, and a shorter text comes back as it is. In the third text a
  // two-byte character sits on bytes 8 and 9, and the whole text is returned.
  EXPECT_EQ(short_sha1("0123456789"), "01234567");
  EXPECT_EQ(short_sha1("abc"), "abc");
  EXPECT_EQ(short_sha1("0123456\xc3\xa9z"), "0123456\xc3\xa9z");  // 8 bytes would cut a character
  const std::vector<std::string> ac{"a", "c"}, ab{"a", "b"}, none;
  EXPECT_EQ(rules_change_text(ac, ab), "Varu's security rules (a, c -> a, b)");
  EXPECT_EQ(rules_change_text(none, ab), "Varu's security rules (none -> a, b)");
}

}  // namespace
}  // namespace varu::game::launch
