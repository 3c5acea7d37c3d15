/*
 * Tests signature checking, installing, the commands and the start-up refresh against a loopback
 * download site and a temporary data folder. CliInstallTest supplies the signing key, the site and
 * the folder; CliCommands builds on it with an application whose events arrive only while a test
 * turns the main loop. Results are judged by reading the installed files back, by counting
 * requests and log lines, and by the events received. The launcher's version is written out as
 * 0.3.0 in the expected values, so they must change along with it.
 */
#include "app/commands/dev/dev_cli.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/command_test_support.h"
#include "app/core_state.h"
#include "base/base64.h"
#include "core/command_error.h"
#include "core/util/child_process.h"
#include "desktop/app.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/minisign_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using nlohmann::ordered_json;
using varu::testing::Reply;
using varu::testing::TempDir;
namespace fs = std::filesystem;

// Must equal the name dev::cli_asset_name gives for 0.3.0 on the machine that runs the tests: the
// fixture publishes under it, and on another system the install would ask for a different path.
constexpr std::string_view kAsset = "varu-0.3.0-linux-x86_64";

std::string b64(std::string_view text) { return varu::testing::base64_text(text); }

// Keys and signatures made by Debian's minisign.
using Minisign = varu::testing::MinisignPeer;

TEST(VerifyCliSignature, TheUpdatersKeyAndAFileFieldForTheAssetPass) {
  Minisign maker("maker"), other("other");
  // The literal is split because a hex escape takes in every hex digit after it: in "\x7fELF" the
  // E would become part of the escape.
  const std::string tool =
      "\x7f"
      "ELF the tool";
  const std::string good = fmt::format("timestamp:1767225600\tfile:{}", kAsset);
  struct Case {
    const char* name;
    std::string tool, signature, key;
    std::string detail;  // empty: it passes
  };
  // Each failing row spoils one input, and the expected detail tells which check stopped it. The
  // "another file" row signs for the asset's name plus ".tar.gz", so comparing only the start of
  // the field would let it pass; the name has to match whole.
  const Case cases[] = {
      {"prehashed", tool, maker.sign(tool, good), maker.key(), ""},
      {"legacy", tool, maker.sign(tool, good, true), maker.key(), ""},
      {"file field alone", tool, maker.sign(tool, fmt::format("file:{}", kAsset)), maker.key(), ""},
      {"key with white space", tool, maker.sign(tool, good), " \t" + maker.key() + "\r\n", ""},
      {"another file", tool, maker.sign(tool, fmt::format("timestamp:1\tfile:{}.tar.gz", kAsset)), maker.key(),
       fmt::format("signed for another file: timestamp:1\tfile:{}.tar.gz", kAsset)},
      {"no file field", tool, maker.sign(tool, "timestamp:1"), maker.key(), "signed for another file: timestamp:1"},
      {"another key", tool, other.sign(tool, good), maker.key(), "the update is signed with another key"},
      {"other bytes", tool + "!", maker.sign(tool, good), maker.key(), "the update's signature doesn't match it"},
      {"legacy, other bytes", tool + "!", maker.sign(tool, good, true), maker.key(),
       "the update's signature doesn't match it"},
      {"no key", tool, maker.sign(tool, good), "", "the updater's public key doesn't decode"},
      {"key not base64", tool, maker.sign(tool, good), "not base64!", "the updater's public key doesn't decode"},
      {"key of no key file", tool, maker.sign(tool, good), b64("hello"), "the updater's public key doesn't decode"},
      {"signature not base64", tool, "%%%", maker.key(), "the .sig doesn't decode"},
      {"signature not text", tool, b64("\xff\xfe"), maker.key(), "the .sig doesn't decode"},
      {"signature file unencoded", tool, "untrusted comment: x", maker.key(), "the .sig doesn't decode"},
  };
  for (const Case& c : cases) {
    auto r = verify_cli_signature(c.tool, c.signature, c.key, kAsset);
    if (c.detail.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() isn't called on
      // a success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    const core::CommandError e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, "cli_bad_signature") << c.name;
    EXPECT_EQ(e.message, "The varu command failed its signature check, so it wasn't installed.") << c.name;
    EXPECT_EQ(e.detail, c.detail) << c.name;
    EXPECT_TRUE(e.params.empty()) << c.name;
  }
}

// The maker's download site on loopback, a data folder and the install.
class CliInstallTest : public ::testing::Test {
 protected:
  // The base ends in two slashes, so each install made from it also covers how the URL is joined.
  // No bundled copy is named, because refresh_cli does nothing when there is one.
  CliInstall install() {
    return CliInstall{.data_root = data.path(),
                      .http = core::loopback_http_client(),
                      .key = maker.key(),
                      .base_url = site.url("/launcher//"),
                      .version = "0.3.0",
                      .bundled = std::nullopt};
  }
  std::string tool_path() const { return fmt::format("/launcher/0.3.0/{}", kAsset); }
  // Sets both routes anew, which also clears an error status that an earlier case left on them.
  void publish(std::string_view tool, std::string signature) {
    site.route(tool_path(), Reply{.body = std::string(tool)});
    site.route(tool_path() + ".sig", Reply{.body = std::move(signature)});
  }
  std::string signed_for_asset(std::string_view tool) {
    return maker.sign(tool, fmt::format("timestamp:1\tfile:{}", kAsset));
  }

  Minisign maker{"maker"};
  varu::testing::HttpServer site;
  TempDir data;
};

TEST_F(CliInstallTest, AVerifiedToolIsInstalledAndEveryFailureKeepsThePreviousOne) {
  publish("tool one", signed_for_asset("tool one"));
  auto first = install_cli(install());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->installed, "0.3.0");
  EXPECT_EQ(first->current, "0.3.0");
  EXPECT_EQ(first->path, (data / "bin" / "varu").string());
  EXPECT_EQ(TempDir::read(data / "bin" / "varu"), "tool one");
  EXPECT_EQ(site.count(tool_path()), 1u) << "one \"/\" before the version, whatever the base ends with";

  // One way to spoil a good release: setup runs after the release is published, and an empty
  // detail means that only the code is compared.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string code;
    std::string detail;
  };
  const std::string sig_url = site.url(tool_path() + ".sig");
  // The last row pairs new bytes with the genuine signature of the old ones. Key and file name are
  // both right there, so only the check of the content can refuse it.
  const Case cases[] = {
      {"signature 404", [&] { site.route(tool_path() + ".sig", Reply{.status = 404}); }, "cli_not_published", sig_url},
      {"tool 404", [&] { site.route(tool_path(), Reply{.status = 404}); }, "cli_not_published", site.url(tool_path())},
      {"tool 500", [&] { site.route(tool_path(), Reply{.status = 500}); }, "network", ""},
      {"bad signature", [&] { publish("tool two", signed_for_asset("tool one")); }, "cli_bad_signature",
       "the update's signature doesn't match it"},
  };
  for (const Case& c : cases) {
    // Every round starts from a complete, valid "tool two", and setup then breaks one part.
    // Without this reset the 404 of one row would still be there in the next and hide what that
    // row tests.
    publish("tool two", signed_for_asset("tool two"));
    c.setup();
    auto r = install_cli(install());
    ASSERT_FALSE(r) << c.name;
    const core::CommandError e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, c.code) << c.name << ": " << r.error().to_string();
    if (!c.detail.empty()) {
      EXPECT_EQ(e.detail, c.detail) << c.name;
    }
    // Both tools are version 0.3.0, so the stamp alone couldn't show a replacement; the tool's
    // bytes can.
    EXPECT_EQ(TempDir::read(data / "bin" / "varu"), "tool one") << c.name;
    EXPECT_EQ(TempDir::read(data / "bin" / "varu.json"), R"({"version":"0.3.0"})") << c.name;
  }
  // The release published for this step is signed correctly, so the empty key is the only reason
  // left to refuse it.
  CliInstall no_key = install();
  no_key.key.clear();
  publish("tool two", signed_for_asset("tool two"));
  auto refused = install_cli(no_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_detail(refused.error()), "the updater's public key doesn't decode");
  EXPECT_EQ(TempDir::read(data / "bin" / "varu"), "tool one");
}

// The commands and the start-up refresh on an application that isn't
// running: its events are delivered by turning the main loop here.
class CliCommands : public CliInstallTest {
 protected:
  void SetUp() override {
    // The commands look up CoreState in the application and fail without it. Its root is the
    // temporary folder, so they work on the files the test writes there.
    app.state().manage(std::make_shared<CoreState>(data.path(), core::Http{core::loopback_http_client(), data.path()},
                                                   core::DownloadPolicy{}, nullptr, nullptr, core::Settings{}));
    app.listen("dev_cli_changed",
               [this](const std::string& payload) { events.push_back(ordered_json::parse(payload)); });
  }
  // The variable belongs to the whole process; left set, it could switch dev mode on for a later
  // test.
  void TearDown() override { ::unsetenv("VARU_DEV"); }
  void pump() {
    // FALSE means don't block: each turn dispatches what is ready, and the loop ends once nothing
    // is.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Pumps before every look at the condition, since an event reaches the listener only through the
  // main loop. The result is false if the condition never held in time, so callers assert it.
  bool pump_until(const std::function<bool()>& done) {
    return varu::testing::eventually([&] {
      pump();
      return done();
    });
  }
  CommandOutput call(const std::string& name) { return testing::call_command(app, command_table(), name); }

  desktop::App app{desktop::AppConfig{}, nullptr};
  std::vector<ordered_json> events;
};

TEST_F(CliCommands, StatusAndRemovalAnswerTheStatusAndTheEventCarriesIt) {
  // Removal has to take the tool, its stamp and the leftover varu.old, but leave notes.txt, so the
  // bin folder can't simply be deleted as a whole.
  data.write("bin/varu", "x");
  data.write("bin/varu.json", R"({"version":"0.2.0"})");
  data.write("bin/varu.old", "x");
  data.write("bin/notes.txt", "kept");
  // The answer is compared as text, so the keys must stand in the order in which the status is
  // written; ordered_json keeps them as listed.
  const ordered_json installed = {
      {"supported", true}, {"path", (data / "bin" / "varu").string()}, {"installed", "0.2.0"}, {"current", "0.3.0"}};
  EXPECT_EQ(call("dev_cli_status"), CommandOutput(installed.dump()));

  // With no tool installed the "installed" key is absent, not null.
  const ordered_json removed = {{"supported", true}, {"path", (data / "bin" / "varu").string()}, {"current", "0.3.0"}};
  EXPECT_EQ(call("dev_cli_remove"), CommandOutput(removed.dump()));
  ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<ordered_json>{removed});
  EXPECT_FALSE(fs::exists(data / "bin" / "varu.old"));
  EXPECT_TRUE(fs::exists(data / "bin" / "notes.txt"));
  // Nothing left to remove: the same answer and event again.
  EXPECT_EQ(call("dev_cli_remove"), CommandOutput(removed.dump()));
  ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], removed);
}

TEST_F(CliCommands, TheStartUpRefreshReplacesOnlyAnotherVersionInDevMode) {
  publish("new tool", signed_for_asset("new tool"));
  varu::testing::LogCapture log(data, "varu_launcher_lib::commands::dev_cli=info");
  struct Case {
    const char* name;
    std::optional<std::string> stamp;  // the installed tool's version; none: no tool
    bool setting;
    const char* env;  // VARU_DEV, or null for unset
    std::optional<std::string> bundled;
    bool replaced;
  };
  // Each of the six rows that expect no replacement fails a single condition of refresh_cli: no
  // tool, the same version, dev mode off (three ways) or a bundled copy. The last two rows pass
  // them all, one through the variable and one through the setting.
  const Case cases[] = {
      {"no tool", std::nullopt, true, nullptr, std::nullopt, false},
      {"the current version", "0.3.0", true, nullptr, std::nullopt, false},
      {"dev mode off", "0.2.0", false, nullptr, std::nullopt, false},
      {"VARU_DEV true", "0.2.0", false, "true", std::nullopt, false},
      {"VARU_DEV 0", "0.2.0", false, "0", std::nullopt, false},
      {"a copy of the launcher's own", "0.2.0", true, nullptr, "/opt/varu/varu", false},
      {"VARU_DEV 1", "0.2.0", false, "1", std::nullopt, true},
      {"the setting", "0.2.9", true, nullptr, std::nullopt, true},
  };
  // The log capture spans the whole table, so the expected count adds up: 0 through the first six
  // rows, 1 after the seventh and 2 after the eighth.
  std::size_t updates = 0;
  for (const Case& c : cases) {
    // A tool installed by the row before would otherwise be taken for this row's result.
    fs::remove_all(data / "bin");
    if (c.stamp) {
      data.write("bin/varu", "old tool");
      // Doubled braces are literal ones to fmt, so a stamp of 0.2.0 is written as
      // {"version":"0.2.0"}.
      data.write("bin/varu.json", fmt::format(R"({{"version":"{}"}})", *c.stamp));
    }
    if (c.env)
      ::setenv("VARU_DEV", c.env, 1);
    else
      ::unsetenv("VARU_DEV");
    CliInstall job = install();
    if (c.bundled) job.bundled = fs::path(*c.bundled);
    refresh_cli(app, job, c.setting);
    if (c.replaced) ++updates;
    // The "no tool" row leaves no file to read, so existence is tested first.
    const bool was_replaced = fs::exists(data / "bin" / "varu") && TempDir::read(data / "bin" / "varu") == "new tool";
    EXPECT_EQ(was_replaced, c.replaced) << c.name;
    EXPECT_EQ(log.count("varu CLI updated to 0.3.0"), updates) << c.name;
  }
  // Success lines say "updated to", which doesn't contain "update to", so this counts failures
  // alone.
  EXPECT_EQ(log.count("varu CLI update to"), 0u);

  // A failed install is only logged.
  data.write("bin/varu.json", R"({"version":"0.2.0"})");
  site.route(tool_path(), Reply{.status = 404});
  refresh_cli(app, install(), true);
  EXPECT_EQ(log.count("varu CLI update to 0.3.0 failed: "), 1u);
  EXPECT_EQ(TempDir::read(data / "bin" / "varu.json"), R"({"version":"0.2.0"})");

  // The launcher on its way out ends the job's wait, and the job.
  core::async::CancelToken stop;
  stop.cancel();
  // The token is cancelled beforehand, so the call returns at once; if it were ignored, the test
  // would hang for an hour.
  refresh_cli_at_start(app, std::chrono::hours(1), stop);
  // The two replacing rows and the failed try each asked for the tool once, which makes 3. One
  // more would mean that the cancelled job had gone on to refresh.
  EXPECT_EQ(site.count(tool_path()), updates + 1);
}

}  // namespace
}  // namespace varu::app
