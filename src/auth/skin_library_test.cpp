/*
 * Drives the skin library against a temporary folder and checks both what the calls return and
 * what lands on disk. The first test is one long story in which later steps rely on the skins
 * added earlier, so its order matters. The others cover a damaged index, the size cap of
 * read_skin_file, and the exact bytes of the index and the views.
 */
#include "auth/skin_library.h"

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/skins.h"
#include "auth/png_test_support.h"
#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::auth::skins {
namespace {

using varu::testing::TempDir;

// A skin of one opaque colour. Each `shade` gives other bytes and so another id. The colour, such
// as (1, 1, 2), is neither transparent, black nor white, so looks_slim says no and the guessed
// variant is Classic.
std::string png(std::uint16_t shade, std::uint32_t height = 64) {
  testing::PngSpec s;
  s.height = height;
  s.pixel = [shade](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{shade, 1, 2, 255}; };
  return testing::encode_png(s);
}

TEST(SkinLibrary, AddListUpdateDelete) {
  TempDir dir;
  SkinLibrary library(dir / "skins");
  // The folder doesn't exist yet; a missing index is an empty library, not an error.
  EXPECT_TRUE(list(library)->empty());
  auto first = add_file(library, png(1), "  my   cool skin ", std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->name, "my cool skin");
  EXPECT_EQ(first->id, skin_id(png(1)));
  // The text after the comma is the base64 of the PNG signature: eleven characters hold its 64
  // bits plus two zero bits from the chunk length that follows.
  EXPECT_EQ(first->data_url.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(TempDir::read(skin_file_name(library.folder(), first->id)), png(1));

  // The same bytes again: the first entry, unchanged.
  auto again = add_file(library, png(1), "other", SkinVariant::Slim);
  EXPECT_EQ(again->name, "my cool skin");
  EXPECT_EQ(again->variant, SkinVariant::Classic);
  auto legacy = add_file(library, png(2, 32), "", std::nullopt);
  EXPECT_EQ(legacy->name, "Skin");
  EXPECT_EQ(legacy->variant, SkinVariant::Classic);

  auto views = list(library);
  ASSERT_EQ(views->size(), 2u);
  EXPECT_EQ((*views)[0].id, legacy->id) << "newest first";

  auto renamed = update(library, first->id, std::nullopt, SkinVariant::Slim);
  EXPECT_EQ(renamed->name, "my cool skin");
  EXPECT_EQ(renamed->variant, SkinVariant::Slim);
  // A blank name is still a name given: it is cleaned to the fallback, whereas nullopt above kept
  // the old one.
  EXPECT_EQ(update(library, first->id, std::string("   "), std::nullopt)->name, "Skin");
  EXPECT_EQ(core::error_code(update(library, "ffff", std::nullopt, std::nullopt).error()), "not_found");

  // A PNG removed by hand: left out of the list, deleting still works.
  std::filesystem::remove(skin_file_name(library.folder(), legacy->id));
  EXPECT_EQ(list(library)->size(), 1u);
  ASSERT_TRUE(remove(library, legacy->id));
  // The first removal took the entry out of the index, so the second finds no such id.
  EXPECT_EQ(core::error_code(remove(library, legacy->id).error()), "not_found");
  const auto index = TempDir::read(library.folder() / "library.json");
  // Pins the key order and the two-space indent from the first byte on.
  EXPECT_EQ(index.rfind("{\n  \"version\": 1,\n  \"skins\": [\n    {\n      \"id\": \"", 0), 0u) << index;
}

TEST(SkinLibrary, DamagedIndexIsSetAside) {
  TempDir dir;
  SkinLibrary library(dir / "skins");
  // Valid JSON, but without the required `version`, so it is treated as damaged and its bytes are
  // kept under the .corrupt name.
  dir.write("skins/library.json", R"({"skins":[]})");
  EXPECT_TRUE(list(library)->empty());
  EXPECT_EQ(TempDir::read(dir / "skins/library.json.corrupt"), R"({"skins":[]})");
  dir.write("skins/library.json", R"({"version":1})");
  EXPECT_TRUE(list(library)->empty());
  // Still in place, which shows that an index without `skins` was accepted and not set aside.
  EXPECT_TRUE(std::filesystem::exists(dir / "skins/library.json"));
}

TEST(ReadSkinFile, SizeCapBeforeAndDuringTheRead) {
  TempDir dir;
  const auto big = dir.write("big.png", std::string(1'048'577, 'x'));
  EXPECT_EQ(core::error_detail(read_skin_file(big).error()), "1048577 bytes");
  // Exactly the cap passes: the read asks for one more byte and meets the end of the file.
  const auto exact = dir.write("exact.png", std::string(1'048'576, 'x'));
  EXPECT_EQ(read_skin_file(exact)->size(), 1'048'576u);
  // A FIFO in place of a skin is refused at once, never waited on.
  const auto fifo = dir / "fifo.png";
  // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_skin_file(fifo);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("not a regular file"), std::string::npos) << r.error().to_string();
}

}  // namespace
}  // namespace varu::auth::skins

namespace varu::auth::skins {
namespace {

// library.json as the writer writes it back after a change, and the skins'
// views as the list answers them, held to the committed bytes.
TEST(SkinLibraryFile, WritesTheCommittedBytes) {
  TempDir dir;
  SkinLibrary library(dir / "skins");
  const std::string slim = png(1), classic = png(2, 32);
  const std::string a = skin_id(slim), b = skin_id(classic);
  // The second entry is the newer one and so comes first in the views. Its variant is slim
  // although its pixels would be guessed classic: the index decides. The quotes in its name
  // exercise the escaping.
  dir.write("skins/library.json",
            R"({"version":1,"skins":[{"id":")" + b +
                R"(","name":"Skin","variant":"classic","addedAt":"2026-01-01T00:00:00Z"},{"id":")" + a +
                R"(","name":"Cool \"one\"","variant":"slim","addedAt":"2026-01-02T03:04:05Z"}]})");
  // TempDir::write is given paths relative to the folder, while skin_file_name returns the full
  // one.
  dir.write(std::filesystem::relative(skin_file_name(library.folder(), a), dir.path()).string(), slim);
  dir.write(std::filesystem::relative(skin_file_name(library.folder(), b), dir.path()).string(), classic);
  // The variant is already slim, so no value changes, but the compact text above is rewritten in
  // the writer's own layout.
  ASSERT_TRUE(update(library, a, std::nullopt, SkinVariant::Slim));  // writes the index back unchanged

  const std::string index = TempDir::read(library.folder() / "library.json");
  EXPECT_EQ(core::json::testing::committed_sample("src/auth/testdata/skin_library.json", index), index);
  auto views = list(library);
  ASSERT_TRUE(views);
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const SkinView& view : *views) answer.push_back(skin_view_json(view));
  const std::string text = answer.dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/auth/testdata/skin_views.json", text), text);
}

}  // namespace
}  // namespace varu::auth::skins
