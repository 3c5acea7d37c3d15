/*
 * Tests the reuse rule, version reading, hash, merge and stale marks with made-up entries and
 * instants. Nothing here sleeps or reaches an endpoint: the time is passed in, and targets are
 * plain values that carry an id and perhaps a version. Order matters in the step table and in the
 * stale-mark test, where each check builds on the state the one before it left.
 */
#include "dev/mcp_tools/target_tools.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A fixed origin, so the results don't depend on the real clock.
const Instant kZero = Instant() + 1000h;
// Takes fractions, which the steps need to land just before a limit, as 29.9 does.
Instant at(double seconds) { return kZero + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds)); }

TEST(ToolsListFresh, ListsAgainAsTheEndpointAges) {
  // Listed at 0 under one key: each step says whether the list is reused at
  // `now`, and a step that isn't lists again at that moment.
  struct Step {
    double now;
    bool reused;
  };
  // Followed through: at 6 the list from 0 is too old for its step and is taken again; that one
  // serves at 14 but not at 15; the one from 15 serves until 30; the one from 30 serves until it
  // is 60 s old, at 90.
  const Step steps[] = {{3, true}, {6, false}, {14, true}, {15, false}, {29.9, true}, {30, false},
                        {31, true}, {60, true}, {89.9, true}, {90, false}};
  ToolListEntry entry{.key = "k", .first = at(0), .listed = at(0), .tools = nullptr, .changed = false};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(tools_list_fresh(entry, at(s.now)), s.reused);
    // Just `listed` moves on; `first` stays at 0, as it does in target_tools for an unchanged key.
    if (!s.reused) entry.listed = at(s.now);
  }
  // A list taken at 31 lives until 91.
  entry.listed = at(31);
  // 59.9 s since the listing count as 59 whole seconds, one short of the limit.
  EXPECT_TRUE(tools_list_fresh(entry, at(90.9)));
  EXPECT_FALSE(tools_list_fresh(entry, at(91)));
}

TEST(ToolsListFresh, ChangedMarksAndClocksGoingBack) {
  ToolListEntry entry{.key = "k", .first = at(0), .listed = at(7), .tools = nullptr, .changed = false};
  // Taken 7 s after the first listing: reused until the endpoint is 15 s old.
  EXPECT_TRUE(tools_list_fresh(entry, at(10)));
  // At 15 s the list must have been taken at 15 s or later, and this one is from 7.
  EXPECT_FALSE(tools_list_fresh(entry, at(15)));
  // Taken 2 s after it: listed again at 10.
  entry.listed = at(2);
  EXPECT_FALSE(tools_list_fresh(entry, at(10)));
  // An instant before the listing counts as no time at all.
  EXPECT_TRUE(tools_list_fresh(entry, at(1)));
  entry.changed = true;
  // Without the mark this would be reused, since the endpoint is just 2 s old.
  EXPECT_FALSE(tools_list_fresh(entry, at(2)));
}

TEST(StewardVersion, PiecesReadUpToTheFirstThatIsntANumber) {
  using V = std::optional<std::vector<std::uint64_t>>;
  // No text gives no version, whereas "beta" below gives an empty one; the merge ranks the two
  // differently.
  EXPECT_EQ(steward_version(std::nullopt), V());
  auto v = [](std::initializer_list<std::uint64_t> n) { return V(std::vector<std::uint64_t>(n)); };
  EXPECT_EQ(steward_version("1.21.4-SNAPSHOT"), v({1, 21, 4}));
  EXPECT_EQ(steward_version("2.0+7"), v({2, 0, 7}));
  // The piece between "." and "+" is empty, which ends the reading before the 3.
  EXPECT_EQ(steward_version("1.+3"), v({1}));  // "+" parts the pieces too
  EXPECT_EQ(steward_version("beta"), V(std::vector<std::uint64_t>{}));
  // The second piece doesn't fit in 64 bits, so just the 1 is kept.
  EXPECT_EQ(steward_version("1.99999999999999999999999"), v({1}));
}

TEST(SipHash13, MatchesTheReferenceWithZeroKeys) {
  // The lengths cover the ways the input is cut up: 1 byte has no whole word, 8 bytes fill one
  // exactly, and 20 bytes make two with 4 left over.
  EXPECT_EQ(siphash13("a"), 4644417185603328019ULL);
  EXPECT_EQ(siphash13("abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(siphash13("hello world, siphash"), 10848750596734098677ULL);
}

Target server(std::string id, std::optional<std::string> version = std::nullopt) {
  return Target{.id = std::move(id), .kind = TargetKind::Server, .origin = TargetOrigin::Server, .version = version};
}
ToolList tools(std::vector<J> list) { return std::make_shared<const std::vector<J>>(std::move(list)); }
J tool(std::string name, std::string description, J schema = J{{"type", "object"}}) {
  return J{{"name", std::move(name)}, {"description", std::move(description)}, {"inputSchema", std::move(schema)}};
}

TEST(MergeTargetTools, TheNewestStewardGivesTheDefinition) {
  // Each description is its target's id, so the merged description tells whose definition was
  // kept.
  struct Case {
    const char* what;
    Target first, second;
    std::string winner;  // whose description wins
  };
  const Case cases[] = {
      {"1.3.0 over 1.2.9", server("b", "1.3.0"), server("a", "1.2.9"), "b"},
      {"a version over none", server("a"), server("z", "2.0"), "z"},
      {"equal versions: the smaller id", server("b", "1.0"), server("a", "1.0"), "a"},
      {"no versions: the smaller id", server("b"), server("a"), "a"},
      {"a longer version over its prefix", server("a", "1.2"), server("b", "1.2.0"), "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The merge takes pointers to the targets in the case, which outlive the call.
    const StewardTools merged =
        merge_target_tools({{&c.first, tools({tool("reload", c.first.id)})}, {&c.second, tools({tool("reload", c.second.id)})}});
    ASSERT_EQ(merged.tools.size(), 1u);
    const StewardTool& t = merged.tools.at("reload");
    EXPECT_EQ(t.tool["description"], c.winner);
    // Both targets stay listed, sorted by id, whichever definition wins.
    std::vector<std::string> ids{c.first.id, c.second.id};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(t.targets, ids);
  }
}

TEST(MergeTargetTools, SkipsWhatIsNoToolAndPicksTheParam) {
  const Target a = server("a");
  // The first four are dropped: a name beginning "dev_", a missing name, a name that isn't a
  // string, and a value that isn't an object.
  const StewardTools merged = merge_target_tools({{&a, tools({
      tool("dev_status", "the bench has its own"),
      J{{"description", "no name"}},
      J{{"name", 5}},
      J("not an object"),
      tool("aim", "has its own target", J{{"type", "object"}, {"properties", {{"target", {{"type", "string"}}}}}}),
      tool("look", "plain"),
      tool("odd", "properties a string", J{{"type", "object"}, {"properties", "x"}}),
  })}});
  std::vector<std::string> names;
  for (const auto& [name, t] : merged.tools) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"aim", "look", "odd"}));
  EXPECT_EQ(merged.tools.at("aim").param, "steward_target");
  EXPECT_EQ(merged.tools.at("look").param, "target");
  // A string for `properties` can't hold a `target`, so the plain name is free.
  EXPECT_EQ(merged.tools.at("odd").param, "target");
}

TEST(MergeTargetTools, TheSignatureFollowsNamesTargetsAndDefinitions) {
  const Target a = server("a"), b = server("b");
  auto signature = [&](std::vector<std::pair<const Target*, ToolList>> listed) {
    return merge_target_tools(listed).signature;
  };
  const auto base = signature({{&a, tools({tool("look", "x")})}});
  // Member order inside a definition doesn't count; the order of the targets given doesn't either.
  EXPECT_EQ(base, signature({{&a, tools({J{{"inputSchema", {{"type", "object"}}}, {"description", "x"}, {"name", "look"}}})}}));
  // Targets are sorted by id before merging, so swapping them leaves the signature as it was.
  EXPECT_EQ(signature({{&a, tools({tool("look", "x")})}, {&b, tools({tool("look", "x")})}}),
            signature({{&b, tools({tool("look", "x")})}, {&a, tools({tool("look", "x")})}}));
  // Each of these differs from the base in one thing: the description, the target's id, a second
  // target, a second tool.
  EXPECT_NE(base, signature({{&a, tools({tool("look", "y")})}}));
  EXPECT_NE(base, signature({{&b, tools({tool("look", "x")})}}));
  EXPECT_NE(base, signature({{&a, tools({tool("look", "x")})}, {&b, tools({tool("look", "x")})}}));
  EXPECT_NE(base, signature({{&a, tools({tool("look", "x"), tool("walk", "x")})}}));
  EXPECT_NE(signature({}), base);
}

TEST(MarkToolsStale, MarksTheNamedEntriesAndDropsTheSnapshot) {
  TargetsState state;
  state.tools_cache().with([](auto& cache) {
    cache["a"] = ToolListEntry{.key = "ka"};
    cache["b"] = ToolListEntry{.key = "kb"};
  });
  auto changed = [&](const char* id) { return state.tools_cache().with([&](auto& c) { return c.at(id).changed; }); };
  // A snapshot has to be there first, or the check that it was dropped would prove nothing.
  state.snapshot_cache().set(TargetsState::CachedSnapshot{Instant(), std::make_shared<const TargetSnapshot>()});
  // An empty list of ids marks no entry but still drops the snapshot.
  mark_tools_stale(state, std::vector<std::string>{});
  EXPECT_FALSE(changed("a"));
  EXPECT_FALSE(state.snapshot_cache().get());
  mark_tools_stale(state, std::vector<std::string>{"b"});
  EXPECT_FALSE(changed("a"));
  EXPECT_TRUE(changed("b"));
  // Without ids all entries are marked, which now reaches "a" as well.
  mark_tools_stale(state);
  EXPECT_TRUE(changed("a"));
}

}  // namespace
}  // namespace varu::dev
