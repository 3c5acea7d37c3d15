#include "content/resolve/predicates.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

using game::Loader;
using Texts = std::vector<std::string>;

TEST(VersionPredicate, Normalizes) {
  const struct {
    PredicateList list;
    std::optional<Texts> want;
  } cases[] = {
      {{">=1.2 <2"}, Texts{">= 1.2 < 2"}},
      {{"1.19.x", "~1.20"}, Texts{"1.19.x", "~ 1.20"}},
      {{">= 0.5"}, Texts{">=  0.5"}},
      {{"=>1"}, Texts{"= >1"}},
      {{"1.2.*"}, Texts{"1.2.*"}},
      {{"[1.2,2.0)"}, Texts{"[1.2,2.0)"}},
      {{">=1\t<2"}, Texts{">= 1 < 2"}},
      {{">=1\n<2"}, Texts{">= 1 < 2"}},
      {{">=1\xC2\xA0<2"}, Texts{">= 1 < 2"}},
      {{"  ^1  * "}, Texts{"^ 1"}},
      {{"*"}, std::nullopt},
      {{"*", ">=2"}, std::nullopt},
      {{">=2", "  "}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_version_predicate(c.list), c.want) << c.list.size();
}

TEST(VersionPredicate, SimpleComparison) {
  using P = std::pair<std::string, std::string>;
  const struct {
    PredicateList list;
    std::optional<P> want;
  } cases[] = {
      {{">=1.2"}, P{">=", "1.2"}}, {{"1.2"}, P{"=", "1.2"}},   {{"=1.2"}, P{"=", "1.2"}},
      {{"^1.2"}, P{"=", "^1.2"}},  {{"<0.5"}, P{"<", "0.5"}},  {{" <=3 "}, P{"<=", "3"}},
      {{"[1.2,2.0)"}, P{"=", "[1.2,2.0)"}},                    {{"*"}, std::nullopt},
      {{">="}, std::nullopt},      {{">=*"}, std::nullopt},    {{"1.2 1.3"}, std::nullopt},
      {{"1.2", "1.3"}, std::nullopt},                          {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_simple_predicate(c.list), c.want);
}

TEST(VersionPredicate, NeedsAndTheirTexts) {
  const struct {
    PredicateList list;
    Need want;
    std::string text;
  } cases[] = {
      {{"<1.0"}, need::Below{"1.0"}, "older than 1.0"},
      {{">=1.0"}, need::AtLeast{"1.0"}, "1.0 or newer"},
      {{">1.0"}, need::Above{"1.0"}, "newer than 1.0"},
      {{"<=1.0"}, need::AtMost{"1.0"}, "1.0 or older"},
      {{"1.0"}, need::Exactly{"1.0"}, "1.0"},
      {{"~1.2"}, need::Exactly{"~1.2"}, "~1.2"},
      {{">=1", "<0.5"}, need::AnyOf{{">= 1", "< 0.5"}}, ">= 1 or < 0.5"},
      {{}, need::Any{}, ""},
      {{"*"}, need::Any{}, ""},
  };
  for (const auto& c : cases) {
    const Need n = resolve_need(c.list);
    EXPECT_EQ(n, c.want) << c.text;
    EXPECT_EQ(need_text(n), c.text);
  }
  EXPECT_EQ(need_text(need::AnyOf{}), "");
  // Needs are ordered by kind first.
  EXPECT_LT(Need(need::AtLeast{"9"}), Need(need::Above{"1"}));
  EXPECT_LT(Need(need::AnyOf{}), Need(need::Any{}));
}

TEST(EnvironmentIds, PerLoader) {
  using E = std::vector<EnvironmentId>;
  const std::optional<std::string> none;
  const struct {
    GameTarget target;
    E want;
  } cases[] = {
      {{"1.20.1", "47.1.3", "17", Loader::NeoForge},
       E{{"minecraft", "1.20.1"}, {"java", "17"}, {"neoforge", "47.1.3"}, {"javafml", none}, {"forge", "47.1.3"}}},
      {{"1.20.1-rc1", "47.1.3", "17", Loader::NeoForge},
       E{{"minecraft", "1.20.1-rc1"}, {"java", "17"}, {"neoforge", "47.1.3"}, {"javafml", none}}},
      {{"1.20.2", none, none, Loader::NeoForge},
       E{{"minecraft", "1.20.2"}, {"java", none}, {"neoforge", none}, {"javafml", none}}},
      {{"1.20.1", "47.2.0", "17", Loader::Forge},
       E{{"minecraft", "1.20.1"}, {"java", "17"}, {"forge", "47.2.0"}, {"javafml", none}}},
      {{"1.21", "0.23", "21", Loader::Quilt},
       E{{"minecraft", "1.21"},
         {"java", "21"},
         {"quilt_loader", "0.23"},
         {"fabricloader", none},
         {"mixinextras", none}}},
      {{"1.21", "0.16.5", "21", Loader::Fabric},
       E{{"minecraft", "1.21"}, {"java", "21"}, {"fabricloader", "0.16.5"}, {"mixinextras", none}}},
      {{"1.21", none, none, Loader::Vanilla},
       E{{"minecraft", "1.21"}, {"java", none}, {"fabricloader", none}, {"mixinextras", none}}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_environment_ids(c.target), c.want) << c.target.game_version;
}

}  // namespace
}  // namespace varu::content
