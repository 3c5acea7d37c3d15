#include "core/util/data_file.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using varu::testing::TempDir;

constexpr std::string_view kTarget = "varu_core::test";

// A record that is a whole number of digits; anything else is damage.
core::TextResult<int> parse_number(std::string_view bytes) {
  if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected("not a number: " + std::string(bytes));
  return std::stoi(std::string(bytes));
}

TEST(ReadDataFile, MissingGoodAndDamagedFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::vector<std::string> present;  // earlier set-aside copies
    std::optional<int> want;
    std::vector<std::string> damage;  // what log_damage was given
    std::string aside;                // where the file went; empty: it stayed
  } cases[] = {
      {"missing", std::nullopt, {}, std::nullopt, {}, ""},
      {"good", "42", {}, 42, {}, ""},
      {"damaged", "x", {}, std::nullopt, {"not a number: x"}, "d.json.corrupt"},
      {"damaged again", "", {"d.json.corrupt"}, std::nullopt, {"not a number: "}, "d.json.corrupt-2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const auto& name : c.present) dir.write(name, "earlier");
    if (c.bytes) dir.write("d.json", *c.bytes);
    std::vector<std::string> damage;
    auto read = read_data_file(dir / "d.json", kTarget, parse_number,
                               [&](const std::string& why) { damage.push_back(why); });
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.want) << c.name;
    EXPECT_EQ(damage, c.damage) << c.name;
    if (c.aside.empty()) {
      EXPECT_EQ(std::filesystem::exists(dir / "d.json"), c.bytes.has_value()) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "d.json")) << c.name;
      EXPECT_EQ(TempDir::read(dir / c.aside), *c.bytes) << c.name;
    }
    for (const auto& name : c.present) EXPECT_EQ(TempDir::read(dir / name), "earlier") << c.name;
  }
}

TEST(ReadDataFile, UnreadableFileIsAnIoErrorAndStays) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d.json");
  int damaged = 0;
  auto read = read_data_file(dir / "d.json", kTarget, parse_number, [&](const std::string&) { ++damaged; });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<IoError>()) << read.error().to_string();
  EXPECT_EQ(damaged, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d.json"));
}

TEST(ReadDataFile, FailedSetAsideFailsTheReadOrIsIgnored) {
  TempDir dir;
  // A name that leaves no room for the suffix within the longest file name.
  const std::string name(250, 'n');
  for (auto on_failure : {SetAsideFailure::Fails, SetAsideFailure::Ignored}) {
    dir.write(name, "x");
    int damaged = 0;
    auto read = read_data_file(dir / name, kTarget, parse_number, [&](const std::string&) { ++damaged; }, on_failure);
    EXPECT_EQ(damaged, 1);
    EXPECT_EQ(TempDir::read(dir / name), "x");
    if (on_failure == SetAsideFailure::Fails) {
      ASSERT_FALSE(read);
      ASSERT_TRUE(read.error().is<IoError>());
      EXPECT_EQ(read.error().get<IoError>()->path, dir / name);
    } else {
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(*read, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace varu::core
