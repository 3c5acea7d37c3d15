/*
 * Checks path resolution and the search for escaping links against real folders and links in a
 * temporary directory. Each test builds its tree once and then runs a table of cases over it, so
 * the cases share the links and must not change them.
 */
#include "core/util/real_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalOrGiven, ResolvesWhatExistsAndKeepsWhatDoesnt) {
  varu::testing::TempDir tmp;
  // The temporary directory may itself be reached through a link, so the expected paths start from
  // its resolved form.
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
  // The native text is compared because path equality ignores repeated separators, and a path
  // handed back must keep its exact spelling.
  for (const auto& c : cases) EXPECT_EQ(canonical_or_given(c.given).native(), c.expected.native()) << c.given;
}

// The tree holds links that stay inside, leave directly, leave through another link, or lead
// nowhere. The expected text is the path as it was asked for, up to the offending link, not the
// place where that link really lies.
TEST(FirstLinkOut, NamesTheFirstLinkThatLeadsOutOfEveryAllowedFolder) {
  varu::testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "ws";
  const fs::path outside = fs::canonical(tmp.path()) / "outside";
  const fs::path other = fs::canonical(tmp.path()) / "other";
  fs::create_directories(root / "real" / "deep");
  fs::create_directories(outside / "deep");
  fs::create_directories(other);
  // A relative target counts from the folder holding the link, so this one leads from "ws" to its
  // sibling "outside".
  fs::create_directory_symlink("../outside", root / "rel-out");
  fs::create_directory_symlink(outside, root / "abs-out");
  fs::create_directory_symlink("real", root / "inside");
  fs::create_directory_symlink("rel-out", root / "via-link");  // a link inside that goes on out
  // Reached below as "inside/nested-out": "inside" is accepted because it ends in "real", and the
  // walk must still catch this second link.
  fs::create_directory_symlink(outside / "deep", root / "real" / "nested-out");
  fs::create_directory_symlink(other, root / "to-other");
  fs::create_symlink("missing", root / "dangling");
  fs::create_symlink(outside / "deep", root / "real" / "file-out");
  // A folder whose name is a prefix of the root's is outside it too.
  fs::create_directories(tmp.path() / "wsx");
  // Compared as plain text, ".../wsx" would begin with ".../ws"; compared by parts, it doesn't.
  fs::create_directory_symlink("../wsx", root / "prefix");
  // Both folders are built from resolved paths, as the function compares them with resolved
  // targets.
  const fs::path allowed[] = {root, other};
  struct Case {
    fs::path relative;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"real/deep", std::nullopt},
      {"inside/deep/x.jar", std::nullopt},
      {"rel-out/deep", "rel-out"},
      {"abs-out", "abs-out"},
      {"via-link/deep", "via-link"},
      {"inside/nested-out/x.jar", "inside/nested-out"},
      {"real/file-out", "real/file-out"},
      {"to-other/x", std::nullopt},
      {"dangling", "dangling"},
      {"prefix/x", "prefix"},
      // Nothing below a missing part can be a link.
      {"missing/rel-out", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_link_out(root, c.relative, allowed), c.link) << c.relative;
  // Only the folders given are allowed.
  EXPECT_EQ(first_link_out(root, "to-other/x", std::span(allowed, 1)), "to-other");
}

}  // namespace
}  // namespace varu::core
