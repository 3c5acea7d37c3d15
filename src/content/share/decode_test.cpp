/*
 * Runs `decode_share_spec` on a valid recipe and on altered copies of it, and the path and name
 * predicates on lists of examples. `good` builds the starting recipe, and `detail_of` turns a
 * result into one string, so success and failure are compared in the same way. The refusals sit in
 * a table whose rows hold a change and the exact code and detail it must give. The content count
 * and the file sizes are tested from both sides: just over the limit in the table, exactly on it
 * after the loop.
 */
#include "content/share/decode.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/command_error.h"

namespace varu::content {
namespace {

// The first entry has an upper-case hash and extension, so the recipe passes only if both are
// taken without regard to case. The second is a resource pack whose name contains ".jar" but ends
// in ".zip", and the ending is what counts.
Spec good() {
  Spec s;
  s.name = "Pack";
  s.minecraft = "1.21.1";
  s.loader = {SpecLoaderKind::Fabric, "0.16.9"};
  s.content = {{SpecContentKind::Mod, "AABB", "v1", std::string(40, 'A'), "Sodium.JAR", true},
               {SpecContentKind::ResourcePack, "CCDD", "v2", std::string(40, 'b'), "sodium.jar.zip", false}};
  s.files = {{"options.txt", "fov:0.5\n"}};
  return s;
}

// An error comes out as its code, a colon, a space and the detail. Without a detail the text ends
// after the space, hence "share_too_new: " in the table.
std::string detail_of(const core::Result<Spec>& r) {
  if (r) return "(passed)";
  const auto e = core::command_error_from_core(r.error());
  return e.code + ": " + e.detail.value_or("");
}

TEST(DecodeShareSpecTest, Normalises) {
  Spec s = good();
  s.name = "   ";
  s.icon = "Grass";
  s.shared_by = "  Alex  ";
  // The first entry has a blank file name and is dropped although its name is "x". The second is
  // trimmed and takes its file name as its name, so one entry is left.
  s.missing = {{SpecContentKind::Mod, "  ", "x"}, {SpecContentKind::Mod, " a.jar ", "  "}};
  s.server = SpecServer{" play.example.org", " Lobby "};
  auto r = decode_share_spec(s);
  ASSERT_TRUE(r) << detail_of(r);
  EXPECT_EQ(r->name, "Minecraft");
  EXPECT_FALSE(r->icon);
  EXPECT_EQ(r->shared_by, "Alex");
  EXPECT_EQ(r->content[0].sha1, std::string(40, 'a'));
  EXPECT_EQ(r->missing, (std::vector<SpecMissing>{{SpecContentKind::Mod, "a.jar", "a.jar"}}));
  EXPECT_EQ(r->server, (SpecServer{"play.example.org", "Lobby"}));
  s = good();
  // A vanilla recipe loses its loader version instead of being refused for it. The icon of 32
  // characters is right at the limit and stays.
  s.loader = {SpecLoaderKind::Vanilla, "x y"};
  s.icon = std::string(32, 'a');
  r = decode_share_spec(s);
  ASSERT_TRUE(r) << detail_of(r);
  EXPECT_FALSE(r->loader.version);
  EXPECT_EQ(r->icon, std::string(32, 'a'));
}

TEST(DecodeShareSpecTest, HostileRecipes) {
  using Change = std::function<void(Spec&)>;
  const std::string sha = std::string(40, 'c');
  auto mod = [&](std::string name) { return SpecContent{SpecContentKind::Mod, "P", "V", sha, std::move(name), true}; };
  struct Case {
    const char* what;
    Change change;
    std::string result;
  };
  // Rows that break several rules pin their order. Format 2 wins over a bad game version and 2,000
  // empty entries, and 1,001 empty entries give the message about the count, not the one about an
  // entry without ids.
  const std::vector<Case> cases = {
      {"format 2 beats everything", [](Spec& s) { s.format = 2; s.minecraft = "\"bad\""; s.content.assign(2000, {}); },
       "share_too_new: "},
      {"format 0", [](Spec& s) { s.format = 0; }, "share_invalid: format 0"},
      {"game version", [](Spec& s) { s.minecraft = "1.21/x"; }, "share_invalid: minecraft \"1.21/x\""},
      {"fabric without version", [](Spec& s) { s.loader.version.reset(); }, "share_invalid: loader Fabric None"},
      {"loader version with a quote", [](Spec& s) { s.loader = {SpecLoaderKind::NeoForge, "1\"2"}; },
       "share_invalid: loader Neoforge Some(\"1\\\"2\")"},
      {"1,001 entries before any is read", [&](Spec& s) { s.content.assign(1001, SpecContent{}); },
       "share_invalid: too many entries"},
      {"1,001 missing", [&](Spec& s) { s.missing.assign(1001, SpecMissing{}); }, "share_invalid: too many entries"},
      {"sha1 of 39", [&](Spec& s) { s.content = {mod("a.jar")}; s.content[0].sha1.pop_back(); },
       "share_invalid: content entry \"a.jar\""},
      {"sha1 of 41", [&](Spec& s) { s.content = {mod("a.jar")}; s.content[0].sha1 += "a"; },
       "share_invalid: content entry \"a.jar\""},
      {"climbing name", [&](Spec& s) { s.content = {mod("../x.jar")}; }, "share_invalid: content entry \"../x.jar\""},
      {"name with a folder", [&](Spec& s) { s.content = {mod("a/b.jar")}; }, "share_invalid: content entry \"a/b.jar\""},
      {"name with a colon", [&](Spec& s) { s.content = {mod("a:b.jar")}; }, "share_invalid: content entry \"a:b.jar\""},
      {"reserved name", [&](Spec& s) { s.content = {mod("con.jar")}; }, "share_invalid: content entry \"con.jar\""},
      {"only the extension", [&](Spec& s) { s.content = {mod(".jar")}; }, "share_invalid: content entry \".jar\""},
      {"ends with a dot", [&](Spec& s) { s.content = {mod("a.jar.")}; }, "share_invalid: content entry \"a.jar.\""},
      {"resource pack as a jar",
       [&](Spec& s) { s.content = {{SpecContentKind::ResourcePack, "P", "V", sha, "r.jar", true}}; },
       "share_invalid: content entry \"r.jar\""},
      {"project id", [&](Spec& s) { s.content = {mod("a.jar")}; s.content[0].project_id = "a-b"; },
       "share_invalid: content entry \"a.jar\""},
      {"two mods by case", [&](Spec& s) { s.content = {mod("A.jar"), mod("a.JAR")}; }, "share_invalid: a.JAR listed twice"},
      {"file of 65,537 bytes", [](Spec& s) { s.files = {{"config/a.txt", std::string(65537, 'x')}}; },
       "share_invalid: file \"config/a.txt\""},
      {"file with a NUL", [](Spec& s) { s.files = {{"config/a.txt", std::string("a\0b", 3)}}; },
       "share_invalid: file \"config/a.txt\""},
      {"five 64 KiB files",
       [](Spec& s) {
         // Each file is exactly at its own limit, so only the sum can fail: 5 × 65,536 = 327,680,
         // over 262,144.
         s.files.clear();
         for (int i = 0; i < 5; ++i) s.files.push_back({"config/" + std::to_string(i) + ".txt", std::string(65536, 'x')});
       },
       "share_invalid: files over 256 KB"},
      {"two paths by case", [](Spec& s) { s.files = {{"config/A.json", "1"}, {"config/a.json", "2"}}; },
       "share_invalid: config/a.json listed twice"},
      {"server of spaces", [](Spec& s) { s.server = SpecServer{"  ", std::nullopt}; }, "share_invalid: server \"  \""},
      {"server with @", [](Spec& s) { s.server = SpecServer{"me@host", std::nullopt}; }, "share_invalid: server \"me@host\""},
      {"server with /", [](Spec& s) { s.server = SpecServer{"a/b", std::nullopt}; }, "share_invalid: server \"a/b\""},
      {"server with a space", [](Spec& s) { s.server = SpecServer{"a b", std::nullopt}; }, "share_invalid: server \"a b\""},
  };
  // Each case starts from a fresh recipe, so changes don't add up. Whole strings are compared, so
  // rewording a detail in the decoder fails here.
  for (const auto& c : cases) {
    Spec s = good();
    c.change(s);
    EXPECT_EQ(detail_of(decode_share_spec(std::move(s))), c.result) << c.what;
  }
  // 1,000 entries pass; four files of 64 KiB pass; a mod and a pack of one name don't collide.
  Spec s = good();
  s.content.clear();
  for (int i = 0; i < 1000; ++i) s.content.push_back(mod("m" + std::to_string(i) + ".jar"));
  // The `options.txt` of `good` has to go: four files of 65,536 bytes fill the 262,144 exactly,
  // and its 8 bytes more would be refused.
  s.files.clear();
  for (int i = 0; i < 4; ++i) s.files.push_back({"config/" + std::to_string(i) + ".txt", std::string(65536, 'x')});
  EXPECT_EQ(detail_of(decode_share_spec(s)), "(passed)");
  s = good();
  // The last two share the name "same.zip" and pass because the duplicate key starts with the
  // folder of the kind. The first two show that only the last extension counts.
  s.content = {{SpecContentKind::Mod, "P", "V", sha, "same.zip.jar", true},
               {SpecContentKind::DataPack, "P", "V", sha, "same.zip.jar.zip", true},
               {SpecContentKind::Shader, "P", "V", sha, "same.zip", true},
               {SpecContentKind::ResourcePack, "P", "V", sha, "same.zip", true}};
  EXPECT_EQ(detail_of(decode_share_spec(s)), "(passed)");
}

TEST(DecodeShareSpecTest, ConfigPaths) {
  for (const char* ok : {"options.txt", "config/steward.json", "defaultconfigs/x/y/z.toml", "config/a/b.json5"})
    EXPECT_TRUE(is_shareable_config_path(ok)) << ok;
  // "config" is a single component other than `options.txt`, so it fails like "mods/a.jar" does
  // for its extension. "config/STEWARD" and "config/lib.DLL" show that upper case doesn't get
  // round either refusal.
  for (const char* bad : {"config/../x", "/etc/passwd", "config\\a.json", "config//a.json", "Config/a.json",
                          "options.TXT", "Options.txt", "config", "config/", "config/steward/x.json", "config/STEWARD",
                          "config/steward", "config/aux.json", "config/run.sh", "config/lib.DLL", "defaultconfigs/a.class",
                          "mods/a.jar", "config/a.json.", ".sh", ""})
    EXPECT_FALSE(is_shareable_config_path(bad)) << bad;
  EXPECT_TRUE(file_fits_kind(SpecContentKind::Shader, "a.ZIP"));
  EXPECT_FALSE(file_fits_kind(SpecContentKind::Mod, "jar"));
}

}  // namespace
}  // namespace varu::content
