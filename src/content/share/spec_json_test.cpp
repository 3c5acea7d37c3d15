/*
 * Checks that a recipe survives being written and parsed again, and that a sparse one takes its
 * defaults. Damaged recipes must all end in the same error. Each text goes through `J::parse`
 * first, so it is valid JSON and what gets refused is the recipe's shape.
 */
#include "content/share/spec_json.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace varu::content {
namespace {

using J = nlohmann::ordered_json;

TEST(ShareSpecJsonTest, ReadsWhatIsWrittenAndTheDefaults) {
  Spec s;
  s.name = "Pack";
  s.icon = "grass";
  s.minecraft = "1.21.1";
  s.loader = {SpecLoaderKind::NeoForge, "21.1.1"};
  // `enabled` is false because an absent member reads as true, so a lost flag would show up in the
  // comparison.
  s.content = {{SpecContentKind::DataPack, "AA", "v1", std::string(40, 'a'), "d.zip", false}};
  s.missing = {{SpecContentKind::Shader, "s.zip", "Shader"}};
  s.files = {{"options.txt", "x"}};
  s.server = SpecServer{"play.example.org", "Lobby"};
  s.shared_by = "Alex";
  auto back = parse_share_spec(J::parse(canonical_spec_json(s)));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);

  // A null `server` reads as no server, the unknown `extra` is skipped and the absent `files`
  // comes back empty.
  auto minimal = parse_share_spec(J::parse(
      R"({"format":1,"name":"P","minecraft":"1.21","loader":{"kind":"vanilla"},"server":null,"extra":{"a":1},
          "content":[{"kind":"mod","projectId":"A","versionId":"B","sha1":"c","fileName":"a.jar"}],
          "missing":[{"kind":"mod","fileName":"m.jar"}]})"));
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_TRUE(minimal->content[0].enabled);
  EXPECT_EQ(minimal->missing[0].name, "");
  EXPECT_FALSE(minimal->server);
  EXPECT_TRUE(minimal->files.empty());
}

TEST(ShareSpecJsonTest, DamagedSpecs) {
  // In order: no loader, a negative format, an unknown loader kind, a number as name, a content
  // entry without its ids, and a text instead of an object.
  for (const char* text : {R"({"format":1,"name":"P","minecraft":"1.21"})",
                           R"({"format":-1,"name":"P","minecraft":"1.21","loader":{"kind":"vanilla"}})",
                           R"({"format":1,"name":"P","minecraft":"1.21","loader":{"kind":"liteloader"}})",
                           R"({"format":1,"name":2,"minecraft":"1.21","loader":{"kind":"vanilla"}})",
                           R"({"format":1,"name":"P","minecraft":"1.21","loader":{"kind":"vanilla"},"content":[{"kind":"mod"}]})",
                           R"("a text")"}) {
    auto r = parse_share_spec(J::parse(text));
    ASSERT_FALSE(r) << text;
    const auto e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, "share_invalid") << text;
    EXPECT_EQ(e.message, "This link is damaged.");
    EXPECT_TRUE(e.detail && !e.detail->empty()) << text;
  }
}

}  // namespace
}  // namespace varu::content
