/*
 * Tests the declaration cache through its files: the exact text written, which texts count as
 * hits, which keys are refused and what a failed write leaves behind. Each test uses its own
 * temporary directory, and the folder `mod-decls` starts out missing, so its later presence or
 * absence is itself a result.
 */
#include "content/content/declared_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "content/content/index.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::LogCapture;
using varu::testing::TempDir;

// Exactly 40 lowercase hex digits; the refused keys below are partly made by shortening or
// lengthening it.
const std::string kKey = "0123456789abcdef0123456789abcdef01234567";

TEST(DeclarationCache, NamesHitsAndMisses) {
  TempDir dir;
  const fs::path folder = dir / "mod-decls";
  EXPECT_FALSE(declared_cache_read(folder, LoaderFamily::Fabric, kKey));  // no folder yet
  const Declared d{.mods = {{"a", "1"}}, .depends = {{"b", {">=2"}}}};
  declared_cache_write(folder, LoaderFamily::Fabric, kKey, d);
  // Same key, other family: this must land in a second file and leave the Fabric one as it was.
  declared_cache_write(folder, LoaderFamily::NeoForge, kKey, Declared{});
  // Compared byte for byte: the empty "breaks" and "conflicts" lists must not appear.
  EXPECT_EQ(TempDir::read(folder / (kKey + ".json")),
            R"({"format":2,"declared":{"mods":[{"id":"a","version":"1"}],"depends":[{"id":"b","versions":[">=2"]}]}})");
  EXPECT_EQ(TempDir::read(folder / (kKey + ".neoforge.json")), R"({"format":2,"declared":{"mods":[]}})");
  EXPECT_EQ(declared_cache_read(folder, LoaderFamily::Fabric, kKey), d);
  // A jar known to declare nothing differs from a jar not cached yet, so this has to be a value
  // and not nullopt.
  EXPECT_EQ(declared_cache_read(folder, LoaderFamily::NeoForge, kKey), Declared{});  // an empty declaration hits
  EXPECT_FALSE(declared_cache_read(folder, LoaderFamily::Quilt, kKey));

  // The cache text is what content.json holds for the same declaration.
  Index index;
  index.files["mods/a.jar"].declared = DeclaredFor{.family = LoaderFamily::Fabric, .declared = d, .format = 2};
  const std::string text = *content_index_text(index, dir / "content.json");
  EXPECT_NE(text.find(R"("declared":{"mods":[{"id":"a","version":"1"}],"depends":[{"id":"b","versions":[">=2"]}]})"),
            std::string::npos);

  // Each text in turn replaces the same Quilt file. Unknown members and blanks around the document
  // are accepted; another format, a missing or repeated member, trailing text and a negative
  // number are misses.
  const struct {
    std::string text;
    bool hit;
  } files[] = {
      {R"({"format":1,"declared":{"mods":[]}})", false},
      {R"({"format":2,"declared":{"mods":[],"extra":1},"more":true})", true},
      {R"({"format":2})", false},
      {R"({"format":2,"declared":{"mods":[]}} x)", false},
      {R"( {"format":2,"declared":{"mods":[]}} )", true},
      {R"({"format":2,"format":2,"declared":{"mods":[]}})", false},
      {R"({"format":-2,"declared":{"mods":[]}})", false},
  };
  for (const auto& f : files) {
    dir.write("mod-decls/" + kKey + ".quilt.json", f.text);
    EXPECT_EQ(declared_cache_read(folder, LoaderFamily::Quilt, kKey).has_value(), f.hit) << f.text;
  }
}

TEST(DeclarationCache, RefusesKeysThatArentASha1) {
  TempDir dir;
  const fs::path folder = dir / "mod-decls";
  // In order: a path that climbs out, uppercase digits, 39 digits, 41 digits and no digits.
  for (const std::string& key : {std::string("../../escape"), std::string("ABCDEF0123456789abcdef0123456789abcdef01"),
                                kKey.substr(1), kKey + "0", std::string("")}) {
    EXPECT_FALSE(declared_cache_path(folder, LoaderFamily::Fabric, key)) << key;
    EXPECT_FALSE(declared_jar_path(folder, key)) << key;
    declared_cache_write(folder, LoaderFamily::Fabric, key, Declared{});
    EXPECT_FALSE(declared_cache_read(folder, LoaderFamily::Fabric, key));
  }
  // Checked after the write calls above: a refused key must not even cause the folder to be made.
  EXPECT_FALSE(fs::exists(folder));
  // Only the path is worked out here; the `jars` folder is made by the next line.
  EXPECT_EQ(declared_jar_path(folder, kKey), folder / "jars" / (kKey + ".jar"));
  fs::create_directories(folder / "jars");
  declared_jars_dir(folder);
  EXPECT_FALSE(fs::exists(folder / "jars"));
  declared_jars_dir(folder);  // a missing folder is fine
}

TEST(DeclarationCache, AFailedWriteIsOneDebugLine) {
  TempDir dir;
  // The failure is logged at debug level, so the capture has to take in that level.
  LogCapture log(dir, "varu_content=debug");
  // A file where the cache folder should be: no write can succeed.
  const fs::path folder = dir.write("mod-decls", "in the way");
  declared_cache_write(folder, LoaderFamily::Fabric, kKey, Declared{});
  EXPECT_EQ(log.count("couldn't cache the declaration of " + kKey), 1u) << log.text();
  // The file in the way must keep its content.
  EXPECT_EQ(TempDir::read(folder), "in the way");
}

}  // namespace
}  // namespace varu::content
