// The status list, the choice of a share's workspace, fresh records, the
// addresses of a relay's answer and the record's JSON.
#include "dev/share/share_status.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/share/share_test_support.h"

namespace varu::dev {
namespace {

using testing::ShareBench;

// Folds success and failure into one string, so a single comparison checks either the JSON or the
// error's code and message.
std::string outcome(const core::Result<std::vector<ShareStatus>>& r) {
  if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  return write_share_statuses(*r).dump();
}

// The blanks inside the quotes are deliberate: the expected records show the relay without them.
const std::string kShare = "  relay: '  relay.example:4433 '\n  links: [[Lobby, map]]\n";

TEST(ShareStatusList, ShareableWorkspacesAreOffInIdOrderAndLiveSharesStayListed) {
  ShareBench b;
  EXPECT_EQ(outcome(share_status(*b.shares, *b.manager, std::nullopt)), "[]");
  // `b` is added before `a`, so the expected order can only come from sorting by id. `plain` has
  // no share and must not show up.
  b.add_workspace("b", kShare + "  state_file: .share/state.json\n");
  b.add_workspace("plain", "");
  b.add_workspace("a", kShare);
  EXPECT_EQ(outcome(share_status(*b.shares, *b.manager, std::nullopt)),
            R"([{"workspace":"a","state":"off","relay":"relay.example:4433","links":[{"label":"Lobby","prefix":"map"}],)"
            R"("players":0,"guests":0},)"
            R"({"workspace":"b","state":"off","relay":"relay.example:4433","links":[{"label":"Lobby","prefix":"map"}],)"
            R"("players":0,"guests":0,"stateFile":".share/state.json"}])");

  // Asking by id can be refused where the full list just leaves a workspace out: `nobody` doesn't
  // exist, while `plain` exists but declares no share, and the two get different codes.
  struct Case {
    std::string id;
    std::string outcome;
  };
  const Case cases[] = {
      {"a", R"([{"workspace":"a","state":"off","relay":"relay.example:4433","links":[{"label":"Lobby","prefix":"map"}],)"
            R"("players":0,"guests":0}])"},
      {"nobody", R"(dev_unknown_workspace: There's no workspace "nobody".)"},
      {"plain", "dev_share_unavailable: The workspace plain declares no relay: share: in its varu-dev.yml."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(share_status(*b.shares, *b.manager, c.id)), c.outcome) << c.id;

  // A live share whose workspace left the registry is still listed, alone
  // or by its id.
  ShareStatus live = new_share_status("gone", ShareSpec{.relay = "r:1"}, ShareState::Ready);
  // Only `code` is set, so the JSON must show it without an `address` key: each absent member is
  // left out on its own.
  live.code = "c";
  auto entry = std::make_shared<ShareEntry>("gone", ShareSpec{.relay = "r:1"}, "t", std::nullopt, live);
  b.shares->registry.with([&](auto& map) { map["gone"] = entry; });
  // No workspace is registered from here on, so both answers below can only come from the live
  // entry. Its handle was put into the registry by hand, without any relay.
  b.forget_workspaces();
  const std::string gone =
      R"([{"workspace":"gone","state":"ready","relay":"r:1","code":"c","links":[],"players":0,"guests":0}])";
  EXPECT_EQ(outcome(share_status(*b.shares, *b.manager, std::nullopt)), gone);
  EXPECT_EQ(outcome(share_status(*b.shares, *b.manager, "gone")), gone);
  remove_share_entry(*b.shares, *entry);
}

TEST(ShareStatusList, TheWorkspaceOfACallWithoutAnId) {
  ShareBench b;
  // A lambda, because the same question is asked again each time workspaces have been added.
  auto picked = [&] {
    auto r = pick_share_workspace(*b.manager, std::nullopt);
    return r ? (*r)->id : core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  };
  EXPECT_EQ(picked(), "dev_share_unavailable: No workspace declares a relay: share: in its varu-dev.yml.");
  b.add_workspace("plain", "");
  b.add_workspace("zeta", kShare);
  // `plain` is no candidate, so `zeta` is the only choice and no id is needed.
  EXPECT_EQ(picked(), "zeta");
  b.add_workspace("alpha", kShare);
  // The ids were added as zeta, alpha, mid, which is neither ascending nor descending, so a sort
  // in either direction would show in the message.
  b.add_workspace("mid", kShare);
  // Registry order, not id order.
  EXPECT_EQ(picked(), "invalid_input: Several workspaces can be shared: say which (zeta, alpha, mid).");
}

TEST(ShareStatusRecord, AddressesShowThePortUnlessItIs25565) {
  // Two links show that each address gets its own prefix while code, domain and port are shared.
  ShareSpec spec{.relay = "r:1", .links = {{"Lobby", "map"}, {"Hub", "hub"}}};
  struct Case {
    std::uint16_t port;
    std::string address, map, hub;
  };
  // The port decides all three addresses at once: 25565 leaves it off the main address and both
  // links, 25570 adds it to each.
  const Case cases[] = {
      {25565, "play.example", "map-c.d", "hub-c.d"},
      {25570, "play.example:25570", "map-c.d:25570", "hub-c.d:25570"},
  };
  for (const auto& c : cases) {
    // State, error and player count are given values other than a fresh record's, so the checks at
    // the end would notice if applying the addresses reset them.
    ShareStatus s = new_share_status("w", spec, ShareState::Reconnecting);
    s.error = "lost";
    s.players = 3;
    apply_share_addresses(s, relay::RelayShareInfo{.code = "c", .host = "play.example", .domain = "d",
                                                   .minecraft_port = c.port, .udp = {}, .http_base = ""});
    EXPECT_EQ(s.code, "c");
    EXPECT_EQ(s.address, c.address);
    EXPECT_EQ(s.links[0].address, c.map);
    EXPECT_EQ(s.links[1].address, c.hub);
    // Nothing else moves.
    EXPECT_EQ(s.state, ShareState::Reconnecting);
    EXPECT_EQ(s.error, "lost");
    EXPECT_EQ(s.players, 3u);
  }
}

}  // namespace
}  // namespace varu::dev
