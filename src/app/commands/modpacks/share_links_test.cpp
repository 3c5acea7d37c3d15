/*
 * Runs the share-link commands by name through the fixture's call, against a fake share service
 * and instances in a temporary folder. Tests plant a share with put_share and the matching records
 * with write_sent or write_received, then compare three things: the command's answer, the files
 * left on disk and what the service or the log has seen. Event posts and some log lines arrive
 * apart from the answer, so an expected one is awaited before it is read. Where a result follows
 * the order of the instance list, that order is read from game::list instead of being assumed.
 */
#include "app/commands/modpacks/share_links.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/commands/content/content_command_test_support.h"
#include "game/instance/instance_ops.h"
#include "online/share_code.h"
#include "online/share_links/links.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

using J = nlohmann::ordered_json;
using online::testing::Entry;
using online::testing::recipe;
using varu::testing::FakeVaruService;

class ShareLinkCommands : public testing::ShareCommandFixture {
 protected:
  // Counts at once, whereas await_count waits for the number to be reached, so an event that is
  // expected needs await_count first.
  std::size_t events_posted(const std::string& code) { return service.count(FakeVaruService::share_events_path(code)); }
};

// The recipe's order is shader, Bravo, gone, Twin, charlie, alpha, twin. The answer puts mods
// before the shader although "Aaa Shader" comes first by name, and compares names without case: by
// bytes, Bravo would come before alpha. Twin and twin differ only in case and stay in the recipe's
// order.
TEST_F(ShareLinkCommands, OpenAnswersTheLinkSortedAndCountsOneOpen) {
  const Entry b{.project = "PB", .version = "VB", .file = "b.jar"};
  const Entry a{.project = "PA", .version = "VA", .file = "a.jar"};
  const Entry c{.project = "PC", .version = "VC", .file = "c.jar", .enabled = false};
  const Entry shader{.project = "PS", .version = "VS", .file = "s.zip", .kind = "shader"};
  // Never served by the fake Modrinth, so it has no title: it must end up in "unavailable" under
  // its file name instead of failing the open.
  const Entry gone{.project = "PG", .version = "VG", .file = "gone.jar"};
  const Entry twin1{.project = "PT", .version = "VT1", .file = "t1.jar"};
  const Entry twin2{.project = "PU", .version = "VT2", .file = "t2.jar"};
  online::testing::serve_entry(modrinth, b, "https://cdn.modrinth.com/b", "Bravo");
  online::testing::serve_entry(modrinth, a, "https://cdn.modrinth.com/a", "alpha");
  online::testing::serve_entry(modrinth, c, "https://cdn.modrinth.com/c", "charlie");
  online::testing::serve_entry(modrinth, shader, "https://cdn.modrinth.com/s", "Aaa Shader");
  online::testing::serve_entry(modrinth, twin1, "https://cdn.modrinth.com/t1", "Twin");
  online::testing::serve_entry(modrinth, twin2, "https://cdn.modrinth.com/t2", "twin");
  service.put_share("AbCd1234", {.spec = recipe({shader, b, gone, twin1, c, a, twin2}), .version = 3});

  add_instance("first");
  add_instance("second");
  add_instance("third");
  // A damaged record in one instance must not stop the search for an instance that already has the
  // link.
  write_file(share_dir("first") / "received.json", "{ damaged");
  write_received("second", "AbCd1234");
  write_received("third", "AbCd1234");

  auto r = call("share_open", {{"link", "  varu://share/AbCd1234 "}});
  ASSERT_TRUE(r.ok) << r.text;
  const J expected_items = J::parse(R"([
    {"kind":"mod","name":"alpha","enabled":true},{"kind":"mod","name":"Bravo","enabled":true},
    {"kind":"mod","name":"charlie","enabled":false},{"kind":"mod","name":"Twin","enabled":true},
    {"kind":"mod","name":"twin","enabled":true},{"kind":"shader","name":"Aaa Shader","enabled":true}])");
  EXPECT_EQ(J::parse(r.text)["items"], expected_items);
  EXPECT_EQ(r.value["unavailable"], nlohmann::json::parse(R"([{"kind":"mod","name":"gone.jar","enabled":true}])"));
  EXPECT_EQ(r.value["code"], "AbCd1234");
  EXPECT_EQ(r.value["url"], online::share_page_prefix() + "AbCd1234");
  EXPECT_EQ(r.value["version"], 3);
  // Seven entries less the shader make 6: the disabled charlie and the unavailable gone.jar are
  // counted too.
  EXPECT_EQ(r.value["summary"]["counts"]["mods"], 6);
  // The first holder in the instance list's order.
  std::string first_holder;
  // Both "second" and "third" hold the code, so the expected one is whichever the list names
  // first.
  const auto listed = game::list(*game_);
  ASSERT_TRUE(listed);
  for (const auto& s : *listed)
    if (first_holder.empty() && (s.id == "second" || s.id == "third")) first_holder = s.id;
  EXPECT_EQ(r.value["existing"], first_holder);
  std::vector<std::string> keys;
  // nlohmann::json sorts member names, so the order of the answer can only be seen by parsing its
  // text into ordered_json.
  const J ordered = J::parse(r.text);
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "url", "version", "summary", "items", "unavailable", "existing"}));

  // The event is posted apart from the command's answer; reading request 0 without this wait could
  // find an empty list.
  ASSERT_TRUE(service.await_count(FakeVaruService::share_events_path("AbCd1234"), 1));
  EXPECT_EQ(J::parse(service.requests(FakeVaruService::share_events_path("AbCd1234")).at(0).body),
            J::parse(R"({"kind":"open"})"));
  // The usage event is a second, local record beside the post to the service; one open leaves one
  // of them.
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"share_opened"}));
}

// A recipe without entries still gives both lists, as empty arrays, while "existing" is left out
// altogether instead of being null.
TEST_F(ShareLinkCommands, OpenWithoutAMatchOrContentHasNoExistingAndEmptyLists) {
  service.put_share("Empty001", {.spec = recipe({})});
  add_instance("other");
  write_received("other", "empty001");  // another case is another code
  auto r = call("share_open", {{"link", "Empty001"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(r.value.contains("existing"));
  EXPECT_EQ(r.value["items"], nlohmann::json::array());
  EXPECT_EQ(r.value["unavailable"], nlohmann::json::array());
}

// The two links fail at different steps: the first can't be read as a link, the second has the
// form of a code but the service holds no such share. Neither may leave a usage event.
TEST_F(ShareLinkCommands, AFailedOpenCountsNothing) {
  struct Case {
    std::string link;
    std::string code;
  };
  for (const Case& c : {Case{"not a link", "share_bad_link"}, Case{"Miss0001", "share_not_found"}}) {
    auto r = call("share_open", {{"link", c.link}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), c.code) << r.text;
  }
  EXPECT_TRUE(usage_events().empty());
  EXPECT_EQ(events_posted("Miss0001"), 0u);
}

TEST_F(ShareLinkCommands, EventCountsValidCodesOnly) {
  service.put_share("Join0001", {.spec = recipe({})});
  // Seven characters where a code has eight: the command answers null like a counted one, but
  // nothing is recorded. The check of usage_events further down proves it, as it finds the one
  // valid join alone.
  auto bad = call("share_event", {{"code", "Join001"}, {"kind", "join"}});
  ASSERT_TRUE(bad.ok) << bad.text;
  EXPECT_TRUE(bad.value.is_null());
  auto r = call("share_event", {{"code", "Join0001"}, {"kind", "join"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value.is_null());
  ASSERT_TRUE(service.await_count(FakeVaruService::share_events_path("Join0001"), 1));
  EXPECT_EQ(J::parse(service.requests(FakeVaruService::share_events_path("Join0001")).at(0).body)["kind"], "join");
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"share_joined"}));

  // An unknown kind, unlike a bad code, is an error, and it comes back as a plain string.
  auto wrong = call("share_event", {{"code", "Join0001"}, {"kind", "jump"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.is_string()) << wrong.text;
}

TEST_F(ShareLinkCommands, WithoutTheServiceOpenFailsAndEventsAreOnlyRecorded) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  // Takes the service's address away, which is how the application looks when share links aren't
  // set up.
  links->api.base.reset();
  auto open = call("share_open", {{"link", "Off00001"}});
  EXPECT_EQ(open.code(), "share_unavailable") << open.text;
  auto r = call("share_event", {{"code", "Off00001"}, {"kind", "install"}});
  ASSERT_TRUE(r.ok) << r.text;
  // The local usage event doesn't depend on the service: it is recorded although the post can't be
  // made.
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"share_installed"}));
  // The command has answered before the failed count is logged, so the line is polled for.
  ASSERT_TRUE(varu::testing::eventually([&] {
    return log.count(
               "share Off00001: Install not counted: Share links aren't available in this version of the "
               "launcher.") == 1;
  })) << log.text();
}

// Compares whole texts where it can, which also fixes the order of the members and shows that a
// record that isn't there is left out, not written as null.
TEST_F(ShareLinkCommands, StateShowsTheRecordsThatAreThere) {
  add_instance("none");
  auto empty = call("share_state", {{"instanceId", "none"}});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "{}");

  add_instance("got");
  write_received("got", "Recv0001", 4);
  auto received = call("share_state", {{"instanceId", "got"}});
  EXPECT_EQ(received.text, R"({"received":{"code":"Recv0001","version":4,"at":"2025-01-01T00:00:00Z"}})");

  add_instance("sent");
  add_instance("copy");
  add_instance("alone");
  // The token is planted with a value that can be searched for: the state goes to the interface,
  // and the edit token must not go with it.
  write_sent("sent", "Sent0001", "secret-edit-token");
  write_sent("copy", "Sent0001");
  write_sent("alone", "Solo0001");
  auto held = call("share_state", {{"instanceId", "sent"}});
  ASSERT_TRUE(held.ok) << held.text;
  EXPECT_EQ(held.value["sent"]["code"], "Sent0001");
  // Only the other instance with the same code is named: not "sent" itself, nor "alone", whose
  // code differs. With no other holder the member is missing, as the last check shows.
  EXPECT_EQ(held.value["heldElsewhere"], nlohmann::json::array({"copy"}));
  EXPECT_EQ(held.text.find("secret-edit-token"), std::string::npos);
  auto alone = call("share_state", {{"instanceId", "alone"}});
  EXPECT_FALSE(alone.value.contains("heldElsewhere")) << alone.text;

  EXPECT_EQ(call("share_state", {{"instanceId", "missing"}}).code(), "instance_not_found");
}

TEST_F(ShareLinkCommands, NewerAnswersOnlyAGreaterVersion) {
  add_instance("i");
  EXPECT_TRUE(call("share_newer", {{"instanceId", "i"}}).value.is_null());  // no record
  write_received("i", "Newr0001", 2);
  service.put_share("Newr0001", {.spec = recipe({}), .version = 2});
  EXPECT_TRUE(call("share_newer", {{"instanceId", "i"}}).value.is_null());  // equal
  // Replaces the share under the same code; 5 is greater than the installed 2, so now there is an
  // answer.
  service.put_share("Newr0001", {.spec = recipe({}), .version = 5});
  auto r = call("share_newer", {{"instanceId", "i"}});
  EXPECT_EQ(r.text, R"({"code":"Newr0001","version":5,"installedVersion":2})");
  service.remove_share("Newr0001");
  EXPECT_EQ(call("share_newer", {{"instanceId", "i"}}).code(), "share_not_found");  // taken down
  // A pushed reply is served ahead of the fake's own answer. The share is already removed, so
  // without it this call would get share_not_found again.
  service.push(FakeVaruService::share_path("Newr0001"), {.status = 429, .content_type = "application/json"});
  EXPECT_EQ(call("share_newer", {{"instanceId", "i"}}).code(), "share_rate_limited");
}

// Three instances hold the same code and token, as copies of an instance do. Deleting from one
// removes the link once and the records of the other two as well, since a record left behind would
// point to a link that no longer exists.
TEST_F(ShareLinkCommands, DeleteRemovesTheLinkForEveryHolder) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  add_instance("a");
  add_instance("b");
  add_instance("c");
  const std::string token = service.put_share("Dele0001", {.spec = recipe({})});
  write_sent("a", "Dele0001", token);
  write_sent("b", "Dele0001", token);
  write_sent("c", "Dele0001", token);
  auto r = call("share_delete", {{"instanceId", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(service.share("Dele0001"));
  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(std::filesystem::exists(share_dir(id) / "sent.json")) << id;
  EXPECT_EQ(log.count("a: link Dele0001 deleted"), 1u);
  EXPECT_EQ(log.count("b: forgot link Dele0001, deleted from a"), 1u);
  EXPECT_EQ(log.count("c: forgot link Dele0001, deleted from a"), 1u);

  // Gone already: the records still go.
  write_sent("a", "Dele0001", token);
  // Only "a" has a record again, and the service no longer knows the code. That counts as success,
  // otherwise the record could never be got rid of.
  ASSERT_TRUE(call("share_delete", {{"instanceId", "a"}}).ok);
  EXPECT_EQ(log.count("a: link Dele0001 was already gone"), 1u);
  EXPECT_FALSE(std::filesystem::exists(share_dir("a") / "sent.json"));

  EXPECT_EQ(call("share_delete", {{"instanceId", "a"}}).code(), "share_not_shared");
  // A record that can't be parsed is treated like no record: there is no code or token to delete
  // with.
  write_file(share_dir("a") / "sent.json", "[broken");
  EXPECT_EQ(call("share_delete", {{"instanceId", "a"}}).code(), "share_not_shared");

  // A refusal changes nothing here.
  const std::string other = service.put_share("Dele0002", {.spec = recipe({})});
  // The wrong token makes the service refuse. The local record must stay then, as the link is
  // still there.
  write_sent("b", "Dele0002", "not-the-token");
  EXPECT_EQ(call("share_delete", {{"instanceId", "b"}}).code(), "share_cant_delete");
  EXPECT_TRUE(std::filesystem::exists(share_dir("b") / "sent.json"));
  EXPECT_TRUE(service.share("Dele0002"));
}

// Once the service has deleted the link the command has succeeded; a holder whose record resists
// removal is logged and must not turn the answer into an error.
TEST_F(ShareLinkCommands, AHolderWhoseRecordCantBeRemovedIsOnlyWarnedAbout) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  for (const char* id : {"a", "b", "c"}) add_instance(id);
  const std::string token = service.put_share("Dele0003", {.spec = recipe({})});
  for (const char* id : {"a", "b", "c"}) write_sent(id, "Dele0003", token);
  // The holders are served in list order; once the first has forgotten the
  // link, the second one's record turns into a folder with a file in it,
  // which can't be removed as a record (also not by root).
  std::vector<std::string> holders;
  const auto listed = game::list(*game_);
  ASSERT_TRUE(listed);
  for (const auto& s : *listed)
    if (s.id == "b" || s.id == "c") holders.push_back(s.id);
  ASSERT_EQ(holders.size(), 2u);
  const std::filesystem::path stuck = share_dir(holders[1]) / "sent.json";
  const std::string first_forgot = fmt::format("{}: forgot link Dele0003, deleted from a", holders[0]);
  // The redaction pass sees the text of log lines as they are written, so it serves as a hook
  // between two holders: when the first one's "forgot" line appears, the second one's record is
  // swapped. Doing it before the call would be too early, as the instance would no longer be found
  // as a holder.
  const std::uint64_t pass = core::log::add_redaction([&](std::string& text) {
    if (text != first_forgot) return;
    std::error_code ec;
    std::filesystem::remove(stuck, ec);
    // The inner folder matters: std::filesystem::remove deletes an empty folder, but fails on one
    // that has something in it.
    std::filesystem::create_directories(stuck / "inside", ec);
  });
  auto r = call("share_delete", {{"instanceId", "a"}});
  // The pass captures locals of this test by reference, so it has to be taken out before they go.
  core::log::remove_redaction(pass);

  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(service.share("Dele0003"));
  EXPECT_FALSE(std::filesystem::exists(share_dir("a") / "sent.json"));
  EXPECT_FALSE(std::filesystem::exists(share_dir(holders[0]) / "sent.json"));
  EXPECT_TRUE(std::filesystem::is_directory(stuck / "inside"));
  EXPECT_EQ(log.count(first_forgot), 1u) << log.text();
  // The text ends at the colon because the system's error message follows it.
  EXPECT_EQ(log.count(fmt::format("{}: still holds deleted link Dele0003: ", holders[1])), 1u) << log.text();
  EXPECT_EQ(log.count(fmt::format("{}: forgot link", holders[1])), 0u);
}

// The link lives as long as one instance holds it. Deleting "orig" leaves dup1 and dup2, deleting
// dup1 leaves dup2, and only deleting dup2 removes the share from the service.
TEST_F(ShareLinkCommands, DeletingAnInstanceKeepsALinkACopyHolds) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  add_instance("orig");
  add_instance("dup1");
  add_instance("dup2");
  const std::string token = service.put_share("Keep0001", {.spec = recipe({})});
  write_sent("orig", "Keep0001", token);
  write_sent("dup1", "Keep0001", token);
  write_sent("dup2", "Keep0001", token);
  auto r = call("share_delete_instance", {{"instanceId", "orig"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(std::filesystem::exists(paths.instance_dir("orig")));
  EXPECT_TRUE(service.share("Keep0001"));
  EXPECT_TRUE(std::filesystem::exists(share_dir("dup1") / "sent.json"));
  // The log names the remaining holders in the order of the instance list, so the expected text is
  // built in that order.
  std::vector<std::string> copies;
  const auto listed = game::list(*game_);
  ASSERT_TRUE(listed);
  for (const auto& s : *listed)
    if (s.id == "dup1" || s.id == "dup2") copies.push_back(s.id);
  EXPECT_EQ(log.count(fmt::format("orig: link Keep0001 kept, {} hold it too", fmt::join(copies, ", "))), 1u)
      << log.text();

  // The last holder takes the link with it.
  ASSERT_TRUE(call("share_delete_instance", {{"instanceId", "dup1"}}).ok);
  EXPECT_TRUE(service.share("Keep0001"));
  ASSERT_TRUE(call("share_delete_instance", {{"instanceId", "dup2"}}).ok);
  EXPECT_FALSE(service.share("Keep0001"));
  EXPECT_FALSE(std::filesystem::exists(paths.instance_dir("dup2")));
}

// The link goes first and the instance after it. If the service refuses, the folder must still be
// whole, because its record holds the only token this instance has for the link.
TEST_F(ShareLinkCommands, DeletingAnInstanceStopsWhenTheServiceRefuses) {
  add_instance("kept");
  service.put_share("Fail0001", {.spec = recipe({})});
  write_sent("kept", "Fail0001", "wrong");
  EXPECT_EQ(call("share_delete_instance", {{"instanceId", "kept"}}).code(), "share_cant_delete");
  EXPECT_TRUE(std::filesystem::exists(paths.instance_dir("kept") / "instance.json"));
  EXPECT_TRUE(std::filesystem::exists(share_dir("kept") / "sent.json"));

  add_instance("plain");
  // An instance that sent no link is deleted without talking to the service, so the number of
  // requests must not change.
  const auto before = service.server().requests().size();
  ASSERT_TRUE(call("share_delete_instance", {{"instanceId", "plain"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(paths.instance_dir("plain")));
  EXPECT_EQ(service.server().requests().size(), before);
  EXPECT_EQ(call("share_delete_instance", {{"instanceId", "plain"}}).code(), "instance_not_found");
}

// The exit waits for a running deletion up to a limit, then logs and gives up. The first wait runs
// out while the service's answer is held back; the second, after the deletion has ended, finds
// nothing to wait for and adds no line.
TEST_F(ShareLinkCommands, TheExitWaitsForADeletionUnderWayAndThenGoesOn) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  add_instance("slow");
  const std::string token = service.put_share("Slow0001", {.spec = recipe({})});
  write_sent("slow", "Slow0001", token);
  // The service holds its answer to the deletion until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  const auto let_go = [&] {
    {
      // Set under the mutex, so that the waiting reply can't miss the change between its check and
      // its sleep.
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
  };
  service.push(
      FakeVaruService::share_path("Slow0001"),
      {.status = 200, .body = "{ }", .content_type = "application/json", .chunk_size = 1, .before_each_chunk = [&] {
         std::unique_lock lock(m);
         // The hook runs before each one-byte chunk, but the flag stays true once set, so the
         // later chunks pass without waiting.
         cv.wait(lock, [&] { return release; });
         return true;
       }});
  // The command blocks until the service answers, so it runs on a thread of its own. The future's
  // destructor waits for that thread too: if an assertion ends the test early, the held answer
  // must be released before the future goes, or the test would hang.
  auto answered = std::async(std::launch::async, [&] {
    return call("share_delete_instance", {{"instanceId", "slow"}});
  });
  // The fixture's service stops before these go, its held answer let go
  // first so that the deletion ends.
  varu::testing::StopServerFirst stop_service_first{service.server(), let_go};
  // Once the request has arrived the deletion is surely under way; waiting for the exit any sooner
  // might find nothing running.
  ASSERT_TRUE(service.await_count(FakeVaruService::share_path("Slow0001"), 1));

  online::wait_share_link_deletions(*links, std::chrono::milliseconds(200));
  EXPECT_EQ(log.count("exited before an instance and its link were deleted: both stay"), 1u);
  let_go();
  // Giving up waiting doesn't cancel the deletion: it still ends well once the service answers.
  EXPECT_TRUE(answered.get().ok);
  online::wait_share_link_deletions(*links);
  EXPECT_EQ(log.count("exited before an instance and its link were deleted: both stay"), 1u);
  EXPECT_TRUE(links->deletions.try_read());  // the exit's hold was given back
}

}  // namespace
}  // namespace varu::app
