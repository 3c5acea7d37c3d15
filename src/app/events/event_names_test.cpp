/*
 * Holds kEventNames against the two sides that use it: the names the page's TypeScript source
 * lists, read as text, and the names the C++ event variants give. Both checks go one way, towards
 * the list, so a listed name that the page ignores or that belongs to neither variant passes. The
 * helpers return an empty result when they don't find their marker, which is why the page test
 * first demands a minimum count.
 */
#include "app/event_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_events.h"
#include "app/events/game_events.h"
#include "app/web_source_test_support.h"

namespace varu::app {
namespace {

using testing::interface_lines;
using testing::read_source;

// The quoted names between the "= [" after `marker` and the next "]".
std::vector<std::string> quoted_list(const std::string& text, std::string_view marker) {
  // Plain text search, not a TypeScript parser: only single-quoted names are found. Looking for "=
  // [" instead of "[" skips brackets in a type written before the equals sign, such as "string[]".
  std::vector<std::string> out;
  const auto at = text.find(marker);
  if (at == std::string::npos) return out;
  const auto open = text.find("= [", at);
  if (open == std::string::npos) return out;
  const auto close = text.find(']', open);
  for (auto q = text.find('\'', open); q != std::string::npos && q < close; q = text.find('\'', q + 1)) {
    const auto end = text.find('\'', q + 1);
    out.push_back(text.substr(q + 1, end - q - 1));
    // Steps onto the closing quote so the next search starts behind it. For ['a', 'b'] the quote
    // after a would otherwise open a bogus name ", ".
    q = end;
  }
  return out;
}

// The member names of the `Events` interface ("name: Type;" lines).
std::vector<std::string> interface_keys(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : interface_lines(text, "export interface Events {")) {
    // A comment line may hold a colon as well and would be taken for a member.
    if (line.starts_with("//")) continue;
    if (const auto colon = line.find(':'); colon != std::string::npos) out.push_back(line.substr(0, colon));
  }
  return out;
}

template <class Variant, class Name, std::size_t... I>
std::vector<std::string> names_of_every_alternative(Name name, std::index_sequence<I...>) {
  return {std::string(name(Variant(std::in_place_index<I>)))...};
}

TEST(EventNames, TheListHasNoNameTwice) {
  // A set drops repeats, so the sizes differ as soon as one name occurs twice.
  const std::set<std::string_view> names(kEventNames.begin(), kEventNames.end());
  EXPECT_EQ(names.size(), kEventNames.size());
  EXPECT_FALSE(is_event_name("no_such_event"));
}

TEST(EventNames, EveryNameThePageListensToIsSent) {
  // The names listened to and the map that types their payloads.
  const std::string names_ts = read_source("web/src/lib/eventnames.ts");
  ASSERT_FALSE(names_ts.empty()) << "web/src/lib/eventnames.ts not found under VARU_TEST_SOURCE_DIR";
  for (const auto& [what, names] : {std::pair{"EVENT_NAMES", quoted_list(names_ts, "export const EVENT_NAMES")},
                                    std::pair{"interface Events", interface_keys(names_ts)}}) {
    // An empty list would pass the loop below without checking anything; the floor of five turns a
    // marker that no longer matches into a failure.
    ASSERT_GE(names.size(), 5u) << what << ": the page's list wasn't read";
    for (const auto& name : names) EXPECT_TRUE(is_event_name(name)) << what << ": \"" << name << "\" is never sent";
  }
}

TEST(EventNames, TheGameAndApplicationEventsAreListed) {
  // The index sequence runs from 0 to the variant's size less one, one index for each event type.
  const auto game = names_of_every_alternative<game::GameEvent>(
      [](const game::GameEvent& e) { return game_event_name(e); },
      std::make_index_sequence<std::variant_size_v<game::GameEvent>>());
  const auto own = names_of_every_alternative<AppEvent>([](const AppEvent& e) { return app_event_name(e); },
                                                        std::make_index_sequence<std::variant_size_v<AppEvent>>());
  for (const auto* names : {&game, &own})
    for (const auto& name : *names) EXPECT_TRUE(is_event_name(name)) << name;
}

}  // namespace
}  // namespace varu::app
