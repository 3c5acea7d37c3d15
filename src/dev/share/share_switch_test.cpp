// Switching shares on and off against the stand-in relay, through the share
// service and through the host's method table: the token, the refusals,
// the waits, a failed share replaced, the guests counted, and the stops.
#include "dev/share/share_switch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <utility>

#include "base/unique_fd.h"

#include "core/command_error.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/machine/loopback_listener_test_support.h"
#include "dev/share/share_status.h"
#include "dev/share/share_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using relay::testing::StandInRelay;
using testing::ShareBench;

// Gives the YAML lines under `share:`, indented by two as add_workspace expects; `more` must bring
// its own indentation and line ends.
std::string share_of(const StandInRelay& relay, const std::string& more = "") {
  return "  relay: '" + relay.address() + "'\n  fingerprint: '" + relay.text("fingerprint") + "'\n" + more;
}

// Flattens a result to one comparable line: `code: message` for a refusal, otherwise the state's
// name, followed by the share's error if it has one. A failed share is thus still a successful
// result: "failed bad relay address ...".
std::string outcome(const core::Result<ShareStatus>& r) {
  if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  return std::string(share_state_name(r->state)) + (r->error ? " " + *r->error : "");
}

// The host's method table over the bench's manager and shares.
struct Methods : MethodHost {
  // Shares the bench's record instead of making its own, so calls through the table and direct
  // calls see the same live shares.
  explicit Methods(ShareBench& b) : MethodHost(b.manager) { state.shares = b.shares; }
};

// The silent relay keeps the share in connecting, so the second call meets a live share that
// hasn't settled, and must answer that one.
TEST(ShareOn, WaitZeroAnswersConnectingAndASecondOnStartsNothing) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  StandInRelay relay({"-answers", "silent"});
  ASSERT_TRUE(relay.ready());
  b.add_workspace("ws", share_of(relay), "VARU_RELAY_TOKEN=secret\n");
  Methods h(b);
  // A wait of 0 skips the wait altogether, so the answer is the status the share was registered
  // with.
  const auto first = answer(h, "dev_share_on", {{"waitS", 0}});
  EXPECT_EQ(first["state"], "connecting");
  ASSERT_TRUE(first.contains("startedAt"));
  // Both are known only once the relay has answered, so they must be absent here, not empty.
  EXPECT_FALSE(first.contains("code"));
  EXPECT_FALSE(first.contains("address"));
  // The frame writes members in byte order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << first.dump();
  // Makes sure the first connection has reached the relay before the second call; otherwise the
  // count of connections at the end could be taken too early.
  ASSERT_TRUE(relay.wait_line("hello "));

  const auto again = answer(h, "dev_share_on", {{"workspaceId", "ws"}});
  // The start time is fixed when an entry is made, so the same value means the same entry was
  // answered.
  EXPECT_EQ(again["startedAt"], first["startedAt"]);
  EXPECT_EQ(log.count("sharing through " + relay.address() + " workspace=ws"), 1u) << log.text();
  EXPECT_EQ(b.states(), (std::vector<std::string>{"connecting"}));
  EXPECT_EQ(relay.count("conn "), 1u);
}

// Covers both ends of the wait with the same request of 600 s: one relay never answers, so the cap
// of 1 s ends it; the other does, so the change of state ends it.
TEST(ShareOn, ALongWaitIsCappedAndEndsWhenTheShareLeavesConnecting) {
  ShareLimits limits = testing::short_limits();
  limits.wait_cap = std::chrono::seconds(1);
  ShareBench b(limits);
  StandInRelay silent({"-answers", "silent"});
  StandInRelay ready({});
  b.add_workspace("quiet", share_of(silent), "VARU_RELAY_TOKEN=secret\n");
  b.add_workspace("live", share_of(ready), "VARU_RELAY_TOKEN=secret\n");
  Methods h(b);
  // A relay that never answers: the capped wait ends with the share still connecting.
  EXPECT_EQ(answer(h, "dev_share_on", {{"workspaceId", "quiet"}, {"waitS", 600}})["state"], "connecting");
  // Ready rather than connecting shows that the wait watched the status and didn't just answer the
  // first one.
  const auto live = answer(h, "dev_share_on", {{"workspaceId", "live"}, {"waitS", 600}});
  EXPECT_EQ(live["state"], "ready");
  EXPECT_EQ(live["code"], "code0");
  EXPECT_EQ(live["address"], "play.example");
}

TEST(ShareOn, TheTokenComesFromTheWorkspaceOnly) {
  // One switch-on: how the manifest and the .env are written, and what must come of it.
  struct Case {
    std::string name;
    std::string share_more;  // more lines of `share`
    std::string env;         // the .env ("" writes none)
    std::string extra;       // the manifest's other lines
    std::string outcome;     // of the switch-on; "hello:<token>" when it reached the relay
  };
  const std::string no_token_msg = "dev_share_token: Sharing needs the relay's token: set ";
  // The names that reach the relay cover the default, a blank token_env that falls back to it, and
  // a padded one that is trimmed. The refusals also check the list of files in the message, down
  // to a manifest that names none, where the .env exists but isn't read.
  const Case cases[] = {
      {"default name", "", "VARU_RELAY_TOKEN=secret\n", "env_files: [.env]\n", "hello:secret"},
      {"token_env of spaces", "  token_env: '  '\n", "VARU_RELAY_TOKEN=secret\n", "env_files: [.env]\n",
       "hello:secret"},
      {"own name", "  token_env: ' MY_TOKEN '\n", "VARU_RELAY_TOKEN=no\nMY_TOKEN=mine\n", "env_files: [.env]\n",
       "hello:mine"},
      {"padded", "", "VARU_RELAY_TOKEN=\"  padded \"\n", "env_files: [.env]\n", "hello:padded"},
      {"blank", "", "VARU_RELAY_TOKEN=\"   \"\n", "env_files: [.env]\n",
       no_token_msg + "VARU_RELAY_TOKEN in .env."},
      {"other case", "", "varu_relay_token=secret\n", "env_files: [.env]\n",
       no_token_msg + "VARU_RELAY_TOKEN in .env."},
      {"two files", "", "", "env_files: [.env, conf/share.env]\n",
       no_token_msg + "VARU_RELAY_TOKEN in .env, conf/share.env."},
      {"no env files", "", "VARU_RELAY_TOKEN=secret\n", "",
       no_token_msg + "VARU_RELAY_TOKEN in an env file (env_files)."},
      {"stored setting", "", "", "settings: [{key: VARU_RELAY_TOKEN, type: string}]\n", "hello:stored"},
  };
  // The host's own environment never counts.
  ::setenv("VARU_RELAY_TOKEN", "from-the-host", 1);
  // Each case gets its own bench, log and relay, so a hello or a log line can't come from an
  // earlier case.
  for (const auto& c : cases) {
    ShareBench b;
    varu::testing::LogCapture log(b.dir, "varu_dev=debug");
    StandInRelay relay({"-answers", "silent"});
    b.add_workspace("ws", share_of(relay, c.share_more), c.env, c.extra);
    // The manifest only declares the key; the value has to be put into the dev settings under the
    // workspace's id, where share_workspace looks for it.
    if (c.name == "stored setting") {
      ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json::parse(
                                                      R"({"workspaceSettings":{"ws":{"VARU_RELAY_TOKEN":"stored"}}})")));
    }
    // With no wait, success says only that the share was started. Which token it used is read from
    // the relay's side below.
    const auto r = share_workspace(b.shares, b.manager, std::nullopt, std::chrono::seconds(0));
    if (c.outcome.starts_with("hello:")) {
      ASSERT_TRUE(r) << c.name << ": " << outcome(r);
      const auto hello = relay.wait_line("hello ");
      ASSERT_TRUE(hello) << c.name;
      // Dropping the six characters of "hello:" leaves the token: "hello:padded" looks for
      // "token":"padded" in the line, quotes included, so leftover spaces would fail the match.
      EXPECT_NE(hello->find("\"token\":\"" + c.outcome.substr(6) + "\""), std::string::npos) << c.name << *hello;
    } else {
      EXPECT_EQ(outcome(r), c.outcome) << c.name;
      // Nothing registered, logged or published.
      EXPECT_TRUE(b.shares->entries().empty()) << c.name;
      EXPECT_TRUE(b.events().empty()) << c.name;
      // The stem covers both wordings of the log, "sharing through" and "share off".
      EXPECT_EQ(log.count("shar"), 0u) << c.name << log.text();
    }
    // Checked for accepted and refused cases alike: the host's value must not show up in the log
    // either.
    EXPECT_EQ(log.count("from-the-host"), 0u);
  }
  ::unsetenv("VARU_RELAY_TOKEN");
}

// Walks through the refusals in the order share_workspace meets them: the choice of workspace
// first, the state file's path last.
TEST(ShareOn, RefusalsLeaveNoShareHalfMade) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  auto r = [&](const std::optional<std::string>& id) {
    return outcome(share_workspace(b.shares, b.manager, id, std::chrono::seconds(0)));
  };
  // No workspace is registered yet, so this is the message for a bench with nothing to share, not
  // the one that names a workspace.
  EXPECT_EQ(r(std::nullopt), "dev_share_unavailable: No workspace declares a relay: share: in its varu-dev.yml.");
  b.add_workspace("plain", "");
  EXPECT_EQ(r("plain"), "dev_share_unavailable: The workspace plain declares no relay: share: in its varu-dev.yml.");
  EXPECT_EQ(r("nobody"), "dev_unknown_workspace: There's no workspace \"nobody\".");

  // A state file outside the workspace, as a hand-made record holds it.
  auto w = std::make_shared<LoadedWorkspace>();
  w->id = "unsafe";
  w->folder = b.dir / "unsafe";
  w->manifest.share = ShareSpec{.relay = "127.0.0.1:1", .state_file = "../outside.json"};
  // The token is checked before the state file's path, so the record needs one; without this
  // default the call would be refused for the token and never reach the path.
  w->manifest.settings = {SettingSpec{.key = "VARU_RELAY_TOKEN", .default_value = "t"}};
  // Replaces the whole list, so "plain" is gone from here on.
  b.manager->replace_workspaces({WorkspaceEntry{.root = w->folder, .manifest = w}});
  EXPECT_EQ(r("unsafe"), "invalid_input: Unsafe path \"../outside.json\".");
  EXPECT_TRUE(b.shares->entries().empty());
  EXPECT_TRUE(b.events().empty());
  EXPECT_EQ(log.count("shar"), 0u) << log.text();
}

// Switching on picks the workspace before it looks for a live share, so a share already running
// for "a" doesn't settle which one is meant. Switching off looks at the live shares first.
TEST(ShareOn, SeveralShareableWithoutAnIdIsRefusedEvenWhenOneIsShared) {
  ShareBench b;
  StandInRelay relay({"-answers", "silent"});
  b.add_workspace("a", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  b.add_workspace("b", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  ASSERT_TRUE(share_workspace(b.shares, b.manager, "a", std::chrono::seconds(0)));
  EXPECT_EQ(outcome(share_workspace(b.shares, b.manager, std::nullopt, std::chrono::seconds(0))),
            "invalid_input: Several workspaces can be shared: say which (a, b).");
  // Switching off has its shortcut: the only live share.
  EXPECT_EQ(outcome(unshare_workspace(*b.shares, *b.manager, std::nullopt)), "off");
  EXPECT_TRUE(b.shares->entries().empty());
}

// Follows one share that can't work through failed, a second switch-on and off, and checks the
// full order of its events.
TEST(ShareOn, ARefusedConfigurationShowsFailedUntilSwitchedOnAgain) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  // The manifest's check lets "+4433" pass; the relay client refuses it.
  b.add_workspace("ws", "  relay: 'tunnel:+4433'\n", "VARU_RELAY_TOKEN=t\n");
  // The refused address is no error of the call: the share is registered, fails in the background,
  // and the wait ends as soon as it leaves connecting.
  const auto first = share_workspace(b.shares, b.manager, "ws", std::chrono::seconds(5));
  EXPECT_EQ(outcome(first), "failed bad relay address `tunnel:+4433`");
  // The failed entry stays registered, so a later status query still gives the reason.
  const auto listed = share_status(*b.shares, *b.manager, "ws");
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(outcome((*listed)[0]), "failed bad relay address `tunnel:+4433`");
  // The status cell changes before its event is published: wait for the event.
  ASSERT_TRUE(b.await_event(2));
  EXPECT_EQ(b.states(), (std::vector<std::string>{"connecting", "failed"}));
  EXPECT_EQ(log.count("share failed: bad relay address `tunnel:+4433` workspace=ws"), 1u) << log.text();

  // On again: the failed share goes off, a new one starts.
  const auto again = share_workspace(b.shares, b.manager, "ws", std::chrono::seconds(0));
  // Only success is checked, not the state: without a wait the answer may be connecting or already
  // failed. The events below settle it.
  ASSERT_TRUE(again);
  // Five events: connecting and failed from the first share, off from its removal, connecting and
  // failed from the second.
  ASSERT_TRUE(b.await_event(5));
  EXPECT_EQ(b.states(), (std::vector<std::string>{"connecting", "failed", "off", "connecting", "failed"}));
  const std::string text = log.text();
  const auto off_at = text.find("share off workspace=ws");
  // Searching from one character past the first match finds the second start, which must come
  // after the line of the first share's end.
  const auto second_on = text.find("sharing through", text.find("sharing through") + 1);
  ASSERT_NE(off_at, std::string::npos) << text;
  ASSERT_NE(second_on, std::string::npos) << text;
  EXPECT_LT(off_at, second_on);

  // Off for a failed share doesn't wait and publishes one off.
  EXPECT_EQ(outcome(unshare_workspace(*b.shares, *b.manager, "ws")), "off");
  EXPECT_EQ(b.states().back(), "off");
  // The five from before and this one off: a share that had failed already adds no other event on
  // its way out.
  EXPECT_EQ(b.events().size(), 6u);
}

// A guest's TCP connection to the relay's public port.
base::UniqueFd guest_of(const StandInRelay& relay) {
  // The caller owns the descriptor and the connection closes with it, so it must be kept for as
  // long as the guest should count.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(relay.port("tcp"));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Two players through the relay's TCP port (guests 1 and 2 of the stand-in)
// and a UDP guest the relay tells of.
TEST(ShareLoopCounts, GuestsAndPlayersAreCountedEachBeat) {
  ShareBench b;
  StandInRelay relay({});
  // Stands for the Minecraft server on this machine, so the guests' connections have a port to be
  // passed on to; its port goes into the manifest below.
  const LoopbackListener server;
  b.add_workspace("ws", share_of(relay, fmt::format("  minecraft: {}\n  udp:\n    voice: 9\n", server.port())),
                  "VARU_RELAY_TOKEN=t\n");
  // Ready is needed first: before that the relay's public port isn't known to lead to this share.
  const auto on = share_workspace(b.shares, b.manager, "ws", std::chrono::seconds(30));
  ASSERT_EQ(outcome(on), "ready");
  // Makes the relay send a guest notice as if it came from outside. The peer's port is derived
  // from the id, so guest 3 appears with port 5003.
  auto notice = [&](int id, const char* kind, const char* state) {
    relay.command(fmt::format(R"(frame {{"type":"guest","id":{},"kind":"{}","peer":"203.0.113.9:{}","state":"{}"}})",
                              id, kind, 5000 + id, state));
  };
  // Both stay open to the end of the test, so the counts change only through the notices below.
  const base::UniqueFd first = guest_of(relay);
  const base::UniqueFd second = guest_of(relay);
  notice(3, "udp", "open");
  // The status cell changes before its event is published: wait for the event.
  auto counted = [&](std::uint64_t players, std::uint64_t guests) {
    return b.await_match([&](const ShareStatus& s) { return s.players == players && s.guests == guests; })
        .has_value();
  };
  // Two TCP guests and one UDP guest: all three are guests, but only the two Minecraft connections
  // are players.
  ASSERT_TRUE(counted(2, 3));
  // Guest 1 is a player, so its leaving lowers both numbers: players 2 to 1, guests 3 to 2.
  notice(1, "minecraft", "closed");
  ASSERT_TRUE(counted(1, 2));
  // Each change of the counts was published once.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  // Keeps a pair only when it differs from the one before, so events that change something else,
  // such as the state, don't add to the list.
  for (const auto& e : b.events())
    if (seen.empty() || seen.back() != std::pair{e.players, e.guests}) seen.emplace_back(e.players, e.guests);
  // The connecting event is published before any guest can be counted, so the list starts at zero.
  EXPECT_EQ(seen.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
  // The off status is built anew from the manifest's section, so the last counts don't carry over.
  EXPECT_EQ(unshare_workspace(*b.shares, *b.manager, "ws")->guests, 0u);
}

TEST(ShareOff, StopsTheShareRemovesItsFileAndAnswersOff) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  StandInRelay relay({});
  const fs::path folder =
      b.add_workspace("ws", share_of(relay, "  state_file: .share/state.json\n"), "VARU_RELAY_TOKEN=t\n");
  // A second workspace that can be shared but isn't: it makes the call without an id ambiguous by
  // the manifests alone, and later serves as the one with nothing to stop.
  b.add_workspace("other", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  Methods h(b);
  ASSERT_EQ(answer(h, "dev_share_on", {{"workspaceId", "ws"}, {"waitS", 30}})["state"], "ready");
  const fs::path file = fs::canonical(folder) / ".share/state.json";
  ASSERT_TRUE(fs::exists(file));
  // The bench overview lists the shares (its sync drops the bench's
  // workspaces, which the dev settings don't name; the live share stays).
  const auto overview = answer(h, "dev_status", nlohmann::ordered_json::object());
  ASSERT_EQ(overview["shares"].size(), 1u) << overview["shares"].dump();
  EXPECT_EQ(overview["shares"][0]["workspace"], "ws");
  EXPECT_EQ(overview["shares"][0]["state"], "ready");
  // Needed for the rest: the status query for "ws" and the call for "other" look the workspaces up
  // in the registry again.
  b.register_again();

  // Without an id, the only live share, though two workspaces are shareable.
  const auto off = answer(h, "dev_share_off", nlohmann::ordered_json::object());
  // The whole text is compared, so leftovers of the live share, such as startedAt, code or
  // address, would show up as extra members.
  EXPECT_EQ(off.dump(),
            R"({"guests":0,"links":[],"players":0,"relay":")" + relay.address() +
                R"(","state":"off","stateFile":".share/state.json","workspace":"ws"})");
  EXPECT_TRUE(relay.wait_line("stop"));
  // Needs no waiting: the file is removed before the call answers.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log.count("share off workspace=ws"), 1u);
  EXPECT_EQ(b.states().back(), "off");
  // No entry is left, so this status comes from the manifest alone and has no start time.
  const auto status = answer(h, "dev_share_status", {{"workspaceId", "ws"}});
  EXPECT_EQ(status[0]["state"], "off");
  EXPECT_FALSE(status[0].contains("startedAt"));

  // A shareable workspace without a live share: off, silently.
  const auto events = b.events().size();
  EXPECT_EQ(answer(h, "dev_share_off", {{"workspaceId", "other"}})["state"], "off");
  EXPECT_EQ(b.events().size(), events);
  EXPECT_EQ(log.count("share off"), 1u);
  EXPECT_EQ(h.outcome("dev_share_off", R"({"workspaceId": "nobody"})"),
            "dev_unknown_workspace: There's no workspace \"nobody\".");
}

// The stop is bounded: after 50 ms without an answer the share is given up with a warning, and
// still ends as off.
TEST(ShareOff, ARelayThatNeverConfirmsTheStopCostsAWarning) {
  ShareLimits limits = testing::short_limits();
  limits.relay_stop = std::chrono::milliseconds(50);
  ShareBench b(limits);
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  StandInRelay relay({"-stop", "ignore"});
  b.add_workspace("ws", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  ASSERT_EQ(outcome(share_workspace(b.shares, b.manager, "ws", std::chrono::seconds(30))), "ready");
  // The same answer as for a relay that does confirm; only the log tells the two apart.
  EXPECT_EQ(outcome(unshare_workspace(*b.shares, *b.manager, "ws")), "off");
  EXPECT_EQ(log.count("the relay didn't answer the stop in time workspace=ws"), 1u) << log.text();
  EXPECT_EQ(log.count("share off workspace=ws"), 1u);
}

TEST(ShareShutdown, StopsEveryShareAndWaitsForThem) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  StandInRelay relay({});
  b.add_workspace("a", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  b.add_workspace("b", share_of(relay), "VARU_RELAY_TOKEN=t\n");
  ASSERT_EQ(outcome(share_workspace(b.shares, b.manager, "a", std::chrono::seconds(30))), "ready");
  ASSERT_EQ(outcome(share_workspace(b.shares, b.manager, "b", std::chrono::seconds(30))), "ready");
  // Returns only when both stops are joined, so the checks below can read the registry, the log
  // and the events without waiting.
  stop_all_shares(b.shares, b.manager);
  EXPECT_TRUE(b.shares->entries().empty());
  EXPECT_EQ(log.count("share off workspace=a"), 1u);
  EXPECT_EQ(log.count("share off workspace=b"), 1u);
  std::size_t offs = 0;
  // The two stops run side by side and may publish in either order, so the off events are counted
  // instead of compared as a list; each match adds 1.
  for (const auto& s : b.states()) offs += s == "off";
  EXPECT_EQ(offs, 2u);
  EXPECT_TRUE(relay.wait_line("stop", 2));
}

TEST(ShareConfig, TargetsAreLoopbackPortsOfTheManifest) {
  // Sets no Minecraft port, so the default applies, and pads the relay's address to show that it
  // is trimmed.
  ShareSpec spec{.relay = "  relay.example:4433  ", .fingerprint = "   ", .udp = {{"voice", 24454}},
                 .http = {{"map", 8123}}};
  auto c = relay_config_from_spec(spec, "tok");
  EXPECT_EQ(c.relay, "relay.example:4433");
  EXPECT_EQ(c.token, "tok");
  // A fingerprint of spaces must come out as unset, not as an empty pin.
  EXPECT_EQ(c.fingerprint, std::nullopt);
  EXPECT_EQ(c.resume, std::nullopt);
  EXPECT_EQ(c.minecraft.text(), "127.0.0.1:25565");
  EXPECT_EQ(c.udp.at("voice").text(), "127.0.0.1:24454");
  EXPECT_EQ(c.http.at("map").text(), "127.0.0.1:8123");
  // The same section with a port and a fingerprint named: the port replaces the default 25565, and
  // the fingerprint loses its padding.
  spec.minecraft = 25570;
  spec.fingerprint = " ab:cd ";
  c = relay_config_from_spec(spec, "tok");
  EXPECT_EQ(c.minecraft.text(), "127.0.0.1:25570");
  EXPECT_EQ(c.fingerprint, "ab:cd");
}

}  // namespace
}  // namespace varu::dev
