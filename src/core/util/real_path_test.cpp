#include "core/util/real_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalOrGiven, ResolvesWhatExistsAndKeepsWhatDoesnt) {
  varu::testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "a" / "b");
  fs::create_directory_symlink(root / "a" / "b", root / "link");
  struct Case {
    fs::path given;
    fs::path expected;
  };
  const Case cases[] = {
      {root / "a" / "b", root / "a" / "b"},
      {root / "link", root / "a" / "b"},
      {root / "a" / "." / "b" / ".." / "b", root / "a" / "b"},
      {tmp.path() / "a/", root / "a"},
      {root / "missing" / "..", root / "missing" / ".."},
      {root / "link" / "missing", root / "link" / "missing"},
      // The system would read only the part before the NUL, which exists.
      {fs::path((root / "a").native() + std::string(1, '\0') + "x"),
       fs::path((root / "a").native() + std::string(1, '\0') + "x")},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_or_given(c.given).native(), c.expected.native()) << c.given;
}

}  // namespace
}  // namespace varu::core
