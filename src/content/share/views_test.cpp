/*
 * Compares the JSON text of the summary and of the smaller member views with exact expected
 * strings. Recipes go through `summarize_spec` before they are written, so counting and writing
 * are tested together. Because whole texts are compared, a key that is missing, added or out of
 * order fails the test.
 */
#include "content/share/views.h"

#include <gtest/gtest.h>

#include <functional>

namespace varu::content {
namespace {

using J = nlohmann::ordered_json;

Spec base_spec() {
  Spec s;
  s.name = "Pack";
  s.minecraft = "1.21";
  s.loader = {SpecLoaderKind::Vanilla, std::nullopt};
  return s;
}

// The view only adds a member, so an empty object is set up first, and the expected texts carry
// its outer braces.
std::string summary_text(const Spec& spec) {
  J out = J::object();
  serialize_spec_summary(out, summarize_spec(spec));
  return compact_json(out);
}

TEST(ShareViews, SummaryLeavesOutWhatIsAbsentAndCountsEveryEntry) {
  EXPECT_EQ(summary_text(base_spec()),
            R"({"summary":{"name":"Pack","minecraft":"1.21","loader":{"kind":"vanilla"},)"
            R"("counts":{"mods":0,"resourcePacks":0,"shaders":0,"datapacks":0},"missing":[],"files":[]}})");

  Spec full = base_spec();
  full.icon = "grass";
  full.loader = {SpecLoaderKind::Fabric, "0.16.0"};
  // Only kind and flag vary, since the counts depend on nothing else in an entry.
  const auto entry = [](SpecContentKind kind, bool enabled) {
    return SpecContent{
        .kind = kind, .project_id = "P", .version_id = "V", .sha1 = "s", .file_name = "f", .enabled = enabled};
  };
  // Three mods, one of them turned off, must count as 3, and the two shaders as 2.
  full.content = {entry(SpecContentKind::Mod, true), entry(SpecContentKind::Mod, false),
                  entry(SpecContentKind::Mod, true), entry(SpecContentKind::Shader, true),
                  entry(SpecContentKind::Shader, true)};
  full.missing = {{SpecContentKind::ResourcePack, "r.zip", "Res \"1\""}};
  // The contents are there to be left out: the expected text lists the two paths and nothing from
  // inside the files.
  full.files = {{"config/a.toml", "secret contents"}, {"options.txt", "x"}};
  full.server = SpecServer{"play.example.org", std::nullopt};
  full.shared_by = "Ann";
  EXPECT_EQ(summary_text(full),
            R"({"summary":{"name":"Pack","icon":"grass","minecraft":"1.21",)"
            R"("loader":{"kind":"fabric","version":"0.16.0"},)"
            R"("counts":{"mods":3,"resourcePacks":0,"shaders":2,"datapacks":0},)"
            R"("missing":[{"kind":"resourcepack","fileName":"r.zip","name":"Res \"1\""}],)"
            R"("files":["config/a.toml","options.txt"],"server":{"address":"play.example.org"},"sharedBy":"Ann"}})");
}

TEST(ShareViews, MemberViewsWriteTheirOwnShapes) {
  // Each case wraps its call in a function, because the views take different arguments but all add
  // to a `J`.
  struct Case {
    std::string name;
    std::function<void(J&)> write;
    std::string text;
  };
  const Case cases[] = {
      {"no server", [](J& o) { serialize_spec_server(o, std::nullopt); }, R"({"server":null})"},
      {"named server",
       [](J& o) {
         serialize_spec_server(o, SpecServer{"a.b", "Hub"});
       },
       R"({"server":{"address":"a.b","name":"Hub"}})"},
      {"files",
       [](J& o) {
         serialize_spec_files(o, {{"options.txt", "fov:90\n"}});
       },
       R"({"files":[{"path":"options.txt","content":"fov:90\n"}]})"},
      {"no files", [](J& o) { serialize_spec_files(o, {}); }, R"({"files":[]})"},
      {"items",
       [](J& o) {
         // The caller picks the key. The turned-off entry must stay in the list, in its given
         // place, with `enabled` false.
         serialize_spec_items(o, "items", {{SpecContentKind::DataPack, "D", false}, {SpecContentKind::Mod, "M", true}});
       },
       R"({"items":[{"kind":"datapack","name":"D","enabled":false},{"kind":"mod","name":"M","enabled":true}]})"},
      {"kind", [](J& o) { serialize_spec_kind(o, SpecContentKind::Shader); }, R"({"kind":"shader"})"},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so the text holds just the member this view wrote.
    J out = J::object();
    c.write(out);
    EXPECT_EQ(compact_json(out), c.text) << c.name;
  }
}

}  // namespace
}  // namespace varu::content
