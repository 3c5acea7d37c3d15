/*
 * Runs raw JSON text through the reader, the cleaning step and the writer of a catalogue entry,
 * and compares the resulting text with what a table of cases expects. One template, `entry`, joins
 * the three steps, and `game`, `news` and `store` bind it to their record types. The `*_with`
 * helpers build a small valid object so that a case needs to spell out only what it changes. The
 * last test leaves single entries behind and walks a mixed array with a `ListCursor`, checking
 * which elements come out and where the walk stops.
 */
#include "online/catalogue/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::online {
namespace {

namespace json = core::json;

// The written form of one element after reading and cleaning, or "dropped".
template <class R>
std::string entry(const std::string& raw, json::Read<R> (*reader)(const json::Value&), std::optional<R> (*clean)(R),
                  nlohmann::ordered_json (*write)(const R&)) {
  auto doc = json::Document::parse(raw);
  // Kept apart from "dropped" so that a typing slip in a case's JSON can't pass as an expected
  // rejection.
  if (!doc) return "not json";
  auto read = reader(doc->root());
  // A reading error and a rejection by the cleaning give the same word, so a case that wants
  // "dropped" doesn't tell which of the two steps refused the entry.
  if (!read) return "dropped";
  auto cleaned = clean(std::move(*read));
  // `dump()` without an indent writes no spaces between tokens, and `ordered_json` keeps keys in
  // the order they were inserted. The expected texts therefore have to match the writer in key
  // order as well as in values.
  return cleaned ? write(*cleaned).dump() : "dropped";
}
// `R` is deduced from the function pointers and they must agree on it, so pairing a reader with
// another record's cleaning or writer doesn't compile.
std::string game(const std::string& raw) { return entry(raw, &read_varu_game, &clean_varu_game, &write_varu_game); }
std::string news(const std::string& raw) { return entry(raw, &read_news_item, &clean_news_item, &write_news_item); }
std::string store(const std::string& raw) { return entry(raw, &read_store_item, &clean_store_item, &write_store_item); }

// `want` is "dropped", a whole written entry, or a fragment the entry holds.
void expect_entry(const std::string& got, const std::string& want, const std::string& raw) {
  // Both braces are needed for the whole comparison: `{"id":"a-b_9"` opens with one but ends in a
  // quote, so it is searched for as a fragment. `want` must not be empty, because `front()` and
  // `back()` need a character. The messages cut texts to 200 characters since some news cases
  // carry a body of 200,000.
  if (want == "dropped" || (want.front() == '{' && want.back() == '}'))
    EXPECT_EQ(got, want) << raw.substr(0, 200);
  else
    EXPECT_NE(got.find(want), std::string::npos) << raw.substr(0, 200) << "\n  gives " << got.substr(0, 200);
}

// A valid game with `extra` members in front (a key given there first wins
// the reading, so a repeat of a base key is a duplicate).
std::string game_with(const std::string& extra, const std::string& address = R"("play.example.com")") {
  // `address` is pasted in as raw JSON, so it has to bring its own quotes: `R"("")"` gives an
  // empty string value. The comma is added only when `extra` holds something, as a leading one
  // would break the object.
  return "{" + extra + (extra.empty() ? "" : ",") + R"("id":"g1","name":"G","address":)" + address +
         R"(,"gameVersion":"1.21.1"})";
}
// What the base object gives when `extra` adds nothing that survives. It is compared whole, so
// cases such as an unknown key, a blank description or `"latestUpdateAt":"soon"` also prove that
// no trace of the field is written.
const std::string kGameOut =
    R"({"id":"g1","name":"G","tagline":"","address":"play.example.com","accent":"#404fff","tags":[],"gameVersion":"1.21.1"})";

// The games table uses this for an array of nineteen nulls (eighteen repeats and a last one
// without a comma), one more than `VaruGame` has fields.
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The cases separate two outcomes. A poor accent, link, tag text or timestamp costs only that
// value, or puts the default accent in its place, while a bad id, blank name, bad version or value
// of the wrong type costs the whole game.
TEST(CatalogueRecords, GamesReadAndCleanOneByOne) {
  // Ten tags go in and the case expects `a` to `h`, so the list is cut after eight and the game
  // stays.
  const std::string tags10 = R"("tags":["a","b","c","d","e","f","g","h","i","j"])";
  std::string cards = R"("features":[{"title":"1"},{"title":" "})";
  // Adds cards 2 to 13, which makes thirteen titled cards and one blank. Twelve are kept, so the
  // output must end at "12". If the blank card still counted when the list is cut, it would end at
  // "11".
  for (int i = 2; i < 14; ++i) cards += R"(,{"title":")" + std::to_string(i) + R"(","imageUrl":"http://x.test/a.png"})";
  cards += "]";
  const struct {
    std::string raw;
    std::string want;  // a fragment the output holds, or "dropped", or the whole output
  } cases[] = {
      {game_with(""), kGameOut},
      // addressVerified false: no address, coming soon, modes without address, even a bad address.
      {game_with(
           R"("addressVerified":false,"modes":[{"name":"a","address":"a.example.com"},{"name":"b","address":"b.example.com"}])"),
       R"({"id":"g1","name":"G","tagline":"","address":"","accent":"#404fff","tags":[],"gameVersion":"1.21.1","comingSoon":true,"modes":[{"name":"a","text":""},{"name":"b","text":""}]})"},
      {game_with(R"("addressVerified":false)", R"("not an address")"), R"("address":"","accent")"},
      {game_with(R"("addressVerified":true)", R"("not an address")"), "dropped"},
      {game_with("", R"("not an address")"), "dropped"},
      {game_with(R"("comingSoon":false)", R"("")"), R"("comingSoon":true)"},
      {R"({"id":"g1","name":"G","gameVersion":"1.21.1"})",
       R"("address":"","accent":"#404fff","tags":[],"gameVersion":"1.21.1","comingSoon":true)"},
      // ids: a slug, never trimmed or lower-cased; a number fails.
      {R"({"id":"a-b_9","name":"G","address":"x.example.com","gameVersion":"1"})", R"({"id":"a-b_9")"},
      {R"({"id":"Ab","name":"G","address":"x.example.com","gameVersion":"1"})", "dropped"},
      {R"({"id":"a b","name":"G","address":"x.example.com","gameVersion":"1"})", "dropped"},
      {R"({"id":7,"name":"G","address":"x.example.com","gameVersion":"1"})", "dropped"},
      {R"({"id":"g","name":" ","address":"x.example.com","gameVersion":"1"})", "dropped"},
      // gameVersion
      {R"({"id":"g","name":"G","gameVersion":"1.21.1-pre1"})", R"("gameVersion":"1.21.1-pre1")"},
      {R"({"id":"g","name":"G","gameVersion":"1.21 1"})", "dropped"},
      {R"({"id":"g","name":"G","gameVersion":")" + std::string(33, '1') + R"("})", "dropped"},
      {R"({"id":"g","name":"G"})", "dropped"},
      // accents
      {game_with(R"("accent":"#aBc")"), R"("accent":"#aBc")"},
      {game_with(R"("accent":"#A0b1C2")"), R"("accent":"#A0b1C2")"},
      {game_with(R"("accent":"#abcd")"), R"("accent":"#404fff")"},
      {game_with(R"("accent":"red")"), R"("accent":"#404fff")"},
      {game_with(R"("accent":"#abg")"), R"("accent":"#404fff")"},
      {game_with(R"("accent":" #abc")"), R"("accent":"#404fff")"},
      // links
      {game_with(R"("artUrl":"https://cdn.example/a.png","iconUrl":"http://cdn.example/i.png")"),
       R"("accent":"#404fff","artUrl":"https://cdn.example/a.png","tags")"},
      // tags
      {game_with(tags10), R"("tags":["a","b","c","d","e","f","g","h"])"},
      {game_with(R"("tags":[")" + std::string(33, 't') + R"(","  ","a"])"), R"("tags":["a"])"},
      {game_with(R"("tags":null)"), "dropped"},
      {game_with(R"("tags":["a",1])"), "dropped"},
      // cards: the blank one goes before counting, twelve stay, http pictures go.
      {game_with(cards),
       R"("features":[{"title":"1","text":""},{"title":"2","text":""},{"title":"3","text":""},{"title":"4","text":""},{"title":"5","text":""},{"title":"6","text":""},{"title":"7","text":""},{"title":"8","text":""},{"title":"9","text":""},{"title":"10","text":""},{"title":"11","text":""},{"title":"12","text":""}])"},
      // modes: a failing one fails the game.
      {game_with(R"("modes":[{"text":"x"}])"), "dropped"},
      {game_with(R"("modes":[{"name":"m","text":null}])"), "dropped"},
      {game_with(R"("modes":[{"name":"m","address":"bad address"}])"), R"("modes":[{"name":"m","text":""}])"},
      {game_with(R"("modes":[["m","t","m.example.com"]])"),
       R"("modes":[{"name":"m","text":"t","address":"m.example.com"}])"},
      // timestamps are never parsed.
      {game_with(R"("latestUpdateAt":"2025-06-01T10:00:00Z")"), R"("latestUpdateAt":"2025-06-01T10:00:00Z")"},
      {game_with(R"("latest_update_at":"2025-06-01")"), R"("latestUpdateAt":"2025-06-01")"},
      {game_with(R"("latestUpdateAt":"soon")"), kGameOut},
      {game_with(R"("latestUpdateAt":"")"), kGameOut},
      {game_with(R"("newUntil":")" + std::string(41, '2') + R"(")"), kGameOut},
      {game_with(R"("newUntil":"1","new_until":"2")"), "dropped"},
      {game_with(R"("description":"  ")"), kGameOut},
      {game_with(R"("unknown":{"deep":[1,2]})"), kGameOut},
      {game_with(R"("id":"g2")"), "dropped"},  // a field given twice
      // positional forms
      {R"(["g","G","","x.example.com","#fff",null,null,null,null,[],"1.21.1"])",
       R"({"id":"g","name":"G","tagline":"","address":"x.example.com","accent":"#fff","tags":[],"gameVersion":"1.21.1"})"},
      {R"(["g","G"])", "dropped"},
      {"[" + repeat("null,", 18) + "null]", "dropped"},
  };
  // The checks inside are `EXPECT_` ones, so a failing case is reported with the start of its
  // input and the rest still run.
  for (const auto& c : cases) expect_entry(game(c.raw), c.want, c.raw);
}

// The base has no `id`, because the id is itself varied here (42, -7, 1.5, a padded string), so
// `extra` must supply one.
std::string news_with(const std::string& extra) {
  return "{" + extra + (extra.empty() ? "" : ",") + R"("title":"T","publishedAt":"2025-01-01"})";
}

// Many fragments span two neighbouring keys to show that nothing is written between them.
// `version` sits between `kind` and `title`, so finding `"kind":"news","title"` proves a blank
// version was left out. In the same way the body of 200,001 bytes is missing from the output
// altogether instead of being shortened, while 200,000 bytes pass intact.
TEST(CatalogueRecords, NewsReadAndCleanOneByOne) {
  const struct {
    std::string raw;
    std::string want;
  } cases[] = {
      {news_with(R"("id":42)"),
       R"({"id":"42","category":"varu","kind":"news","title":"T","summary":"","publishedAt":"2025-01-01"})"},
      {news_with(R"("id":-7)"), R"({"id":"-7",)"},
      {news_with(R"("id":1.5)"), R"({"id":"1.5",)"},
      {news_with(R"("id":18446744073709551615)"), R"({"id":"18446744073709551615",)"},
      {news_with(R"("id":true)"), "dropped"},
      {news_with(R"("id":"  n1 ")"), R"({"id":"n1",)"},
      {news_with(R"("id":")" + std::string(65, 'n') + R"(")"), "dropped"},
      {news_with(R"("id":"n","category":"sports")"), "dropped"},
      {news_with(R"("id":"n","category":null,"tag":"  MineCraft ")"), R"("category":"minecraft","kind")"},
      {news_with(R"("id":"n","source":"launcher")"), R"("category":"launcher","kind")"},
      {news_with(R"("id":"n","tag":"skyways")"), R"("category":"game","gameId":"skyways","kind")"},
      {news_with(R"("id":"n","tag":"varu")"), R"("category":"varu","kind")"},
      {news_with(R"("id":"n","tag":"sky ways")"), R"("category":"varu","kind")"},
      {news_with(R"("id":"n","category":"launcher","tag":"minecraft")"), R"("category":"launcher","kind")"},
      {news_with(R"("id":"n","category":"game","gameId":"Not A Slug!")"), R"("category":"varu","kind")"},
      {news_with(R"("id":"n","category":{"game":null},"game_id":"  SkyWays ")"),
       R"("category":"game","gameId":"skyways")"},
      {news_with(R"("id":"n","kind":null)"), R"("kind":"news")"},
      {news_with(R"("id":"n","kind":{"changelog":null},"version":"  1.2 ")"),
       R"("kind":"changelog","version":"1.2","title")"},
      {news_with(R"("id":"n","kind":{"changelog":1})"), "dropped"},
      {news_with(R"("id":"n","kind":{})"), "dropped"},
      {news_with(R"("id":"n","kind":"story")"), "dropped"},
      {news_with(R"("id":"n","kind":7)"), "dropped"},
      {news_with(R"("id":"n","version":"   ")"), R"("kind":"news","title")"},
      {R"({"id":"n","title":"T","published_at":"2025-01-01","publishedAt":"2025-01-01"})", "dropped"},
      {R"({"id":"n","title":"T","published_at":"2025-01-01"})", R"("publishedAt":"2025-01-01"})"},
      {R"({"id":"n","title":"T","publishedAt":"Jan 1"})", "dropped"},
      {news_with(R"("id":"n","updatedAt":"later")"), R"("publishedAt":"2025-01-01"})"},
      {news_with(R"("id":"n","summary":null,"body":null)"), R"("summary":"","publishedAt")"},
      {R"({"id":"n","title":null,"publishedAt":"2025-01-01"})", "dropped"},
      {news_with(R"("id":"n","body":")" + std::string(200'000, 'b') + R"(")"), std::string(200'000, 'b')},
      {news_with(R"("id":"n","body":")" + std::string(200'001, 'b') + R"(")"), R"("summary":"","publishedAt")"},
      {news_with(R"("id":"n","pinned":true,"url":"http://x.test/","imageUrl":"https://x.test/i.png")"),
       R"("summary":"","imageUrl":"https://x.test/i.png","pinned":true,"publishedAt")"},
      {R"(["n",null,null,null,null,"T","","",null,null,false,"2025-01-01"])",
       R"({"id":"n","category":"varu","kind":"news","title":"T","summary":"","publishedAt":"2025-01-01"})"},
  };
  for (const auto& c : cases) expect_entry(news(c.raw), c.want, c.raw);
}

// Cases about the title or the link write out their whole object instead, since these keys are
// already in the base.
std::string store_with(const std::string& extra) {
  return "{" + extra + (extra.empty() ? "" : ",") + R"("id":"s","title":"T","url":"https://shop.example/s"})";
}

// An unknown kind falls back to "other", and so does "game" without a usable game id; neither
// drops the item. The order is stricter: null becomes 0, but 1e2 is dropped although it equals
// 100, and so is 9223372036854775808, one above the largest `std::int64_t`.
TEST(CatalogueRecords, StoreReadAndCleanOneByOne) {
  const struct {
    std::string raw;
    std::string want;
  } cases[] = {
      {store_with(""),
       R"({"id":"s","title":"T","subtitle":"","priceLabel":"","kind":"other","url":"https://shop.example/s","order":0})"},
      {store_with(R"("kind":"cosmetics")"), R"("kind":"cosmetic")"},
      {store_with(R"("kind":"varun")"), R"("kind":"varuns")"},
      {store_with(R"("kind":"subscription")"), R"("kind":"subscription")"},
      {store_with(R"("kind":"hats")"), R"("kind":"other")"},
      {store_with(R"("kind":null)"), R"("kind":"other")"},
      {store_with(R"("kind":"Game","gameId":"skyways")"), R"("kind":"other","gameId":"skyways")"},
      {store_with(R"("kind":"game","game_id":" SKY ")"), R"("kind":"game","gameId":"sky")"},
      {store_with(R"("kind":"game","gameId":"not a slug")"), R"("kind":"other","url")"},
      {store_with(R"("kind":"game")"), R"("kind":"other","url")"},
      {store_with(R"("order":null)"), R"("order":0})"},
      {store_with(R"("order":-5)"), R"("order":-5})"},
      {store_with(R"("order":1.5)"), "dropped"},
      {store_with(R"("order":1e2)"), "dropped"},
      {store_with(R"("order":9223372036854775808)"), "dropped"},
      {store_with(R"("order":9223372036854775807)"), R"("order":9223372036854775807})"},
      {R"({"id":"s","title":"T","url":"http://shop.example/s"})", "dropped"},
      {store_with(R"("imageUrl":"http://x.test/i.png")"), R"("subtitle":"","priceLabel")"},
      {store_with(R"("price_label":"4,99 €","subtitle":null)"), R"("subtitle":"","priceLabel":"4,99 €")"},
      {R"({"id":"s","title":" ","url":"https://shop.example/s"})", "dropped"},
  };
  for (const auto& c : cases) expect_entry(store(c.raw), c.want, c.raw);
}

TEST(CatalogueRecords, ListReadersSkipWhatDoesntReadAndStopAtTheCount) {
  // Seven elements, of which three can come out: "s1" as an object, "s2" by position and "s4". The
  // first three aren't entries at all, and "s3" has no `url`.
  auto doc = json::Document::parse(
      R"([ "text", 5, null, {"id":"s1","title":"A","url":"https://s.example/1"}, ["s2","B","",null,"","other",null,"https://s.example/2"],
           {"id":"s3","title":"C"}, {"id":"s4","title":"D","url":"https://s.example/4"} ])");
  // Must be an `ASSERT_`, as the lines below dereference `doc`.
  ASSERT_TRUE(doc);
  ListCursor all{*doc->root().array(), 0};
  // More than the list has elements, so this walk ends at the end of the array and not by the
  // count.
  std::size_t wanted = 60;
  std::vector<std::string> ids;
  while (auto item = next_store_item(all, wanted)) ids.push_back(item->id);
  // "s4" after the unusable "s3" shows that a dropped element doesn't end the walk.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s4"}));

  ListCursor two{*doc->root().array(), 0};
  // Set anew because the reader counts down through the reference. Three unusable elements come
  // before "s1" and two items are still delivered, so skipped elements don't use up the count.
  wanted = 2;
  ids.clear();
  while (auto item = next_store_item(two, wanted)) ids.push_back(item->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2"}));
  // The loop's last call already ran with `wanted` at zero. "s4" is still ahead of the cursor, so
  // the empty answer below comes from the count and not from the list running out.
  const std::size_t at = two.next;
  EXPECT_FALSE(next_store_item(two, wanted));
  EXPECT_EQ(two.next, at) << "a call at zero doesn't move the cursor";
}

}  // namespace
}  // namespace varu::online
