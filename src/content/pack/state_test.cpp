/*
 * Runs `pack_state_read` and `pack_state_write` on files in a temporary folder: no file, a loosely
 * written one, damaged texts, and a folder in the file's place. Written files are compared as
 * whole texts, so a change of key order or indent fails here.
 */
#include "content/pack/state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

class PackStateTest : public ::testing::Test {
 protected:
  core::Result<PackState> read_text(const std::string& text) {
    dir.write(".varu/pack.json", text);
    return pack_state_read(path);
  }
  testing::TempDir dir;
  // Built from `dir`, so it has to be declared after it: members are initialized in order of
  // declaration.
  fs::path path = dir / ".varu" / "pack.json";
};

TEST_F(PackStateTest, MissingFileIsEmptyAndWritesBackWholly) {
  auto state = pack_state_read(path);
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(*state, PackState{});
  ASSERT_TRUE(pack_state_write(path, *state));
  EXPECT_EQ(testing::TempDir::read(path), "{\n  \"pack\": \"\",\n  \"owned\": {},\n  \"declined\": []\n}");
}

TEST_F(PackStateTest, ReadsLeniently) {
  // The two "zz" entries aren't merged: the later one replaces the first whole, leaving {"c"} and
  // not {"a", "b", "c"}.
  auto state = read_text(R"({
    "other": 1,
    "owned": {"zz": {"requiredBy": ["b", "a", "b"], "x": 2}, "aa": {}, "zz": {"requiredBy": ["c"]}},
    "declined": ["q", "p", "q"],
    "pack": "varu-optimized"
  })");
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(state->pack, "varu-optimized");
  ASSERT_EQ(state->owned.size(), 2u);
  EXPECT_TRUE(state->owned.at("aa").required_by.empty());
  EXPECT_EQ(state->owned.at("zz").required_by, (std::set<std::string>{"c"}));  // the later entry
  EXPECT_EQ(state->declined, (std::set<std::string>{"p", "q"}));

  ASSERT_TRUE(pack_state_write(path, *state));
  EXPECT_EQ(testing::TempDir::read(path), R"({
  "pack": "varu-optimized",
  "owned": {
    "aa": {
      "requiredBy": []
    },
    "zz": {
      "requiredBy": [
        "c"
      ]
    }
  },
  "declined": [
    "p",
    "q"
  ]
})");
  EXPECT_EQ(*read_text("{}"), PackState{});
}

TEST_F(PackStateTest, DamagedFilesAreJsonErrors) {
  // A repeated "pack" is refused, unlike the repeated project id above, because it is a key of the
  // record itself; text after a complete record fails as well.
  for (const char* text : {"", "   ", R"({"pack": 7})", R"({"pack": "a", "pack": "b"})", "{} x",
                           R"({"declined": [1]})", R"({"owned": []})"}) {
    auto state = read_text(text);
    ASSERT_FALSE(state) << text;
    const auto* json = state.error().get<core::JsonError>();
    ASSERT_NE(json, nullptr) << text << ": " << state.error().to_string();
    EXPECT_EQ(json->context, path.string()) << text;
  }
  // A folder at the path exists but can't be read as text, so it has to fail as an I/O error and
  // not pass for a missing file.
  fs::remove(path);
  fs::create_directories(path);
  auto folder = pack_state_read(path);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is<core::IoError>()) << folder.error().to_string();
}

}  // namespace
}  // namespace varu::content
