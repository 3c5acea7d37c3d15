/*
 * Checks the glob compiler, matcher and file-system expansion, first against tables of fixed cases
 * and then against Python's glob as an independent peer. The expansion tests build a small tree in
 * a temporary folder, escape that folder's path so that only the part after it acts as a pattern,
 * and compare the paths that come back. Most of these comparisons go through a helper that returns
 * a set, so order and duplicates are invisible there; the name-order test calls expand_glob itself
 * and keeps a vector. The random comparison runs on a generated tree and also demands that enough
 * patterns find something.
 */
#include "core/util/glob.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;

// A pattern that fails to compile records a test failure and yields an empty set, so the caller
// carries on. The error text is read only when the expectation fails, because gtest evaluates the
// streamed message on failure alone.
std::set<std::string> expanded(const std::string& pattern, const GlobOptions& options = {}) {
  auto r = expand_glob(pattern, options);
  EXPECT_TRUE(r.has_value()) << pattern << ": " << r.error();
  std::set<std::string> out;
  if (r)
    for (const auto& p : *r) out.insert(p.string());
  return out;
}

TEST(Glob, FaultsAtTheirPositions) {
  struct Case {
    std::string pattern;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a[b", "Pattern syntax error near position 1: invalid range pattern"},
      {"x/[]", "Pattern syntax error near position 2: invalid range pattern"},
      {"[!]", "Pattern syntax error near position 0: invalid range pattern"},
      {"ab***", "Pattern syntax error near position 4: wildcards are either regular `*` or recursive `**`"},
      {"a**/b", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"a/**b", "Pattern syntax error near position 4: recursive wildcards must form a single path component"},
      {"é/x**", "Pattern syntax error near position 2: recursive wildcards must form a single path component"},
  };
  for (const auto& c : cases) {
    auto r = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(r.has_value()) << c.pattern;
    EXPECT_EQ(r.error(), c.error) << c.pattern;
  }
  // The near misses that must compile: a "]" in first place is a member of its class, a "-" in
  // last place is literal, and the empty pattern is valid.
  for (std::string ok : {"[]]", "[!]]x", "**", "a/**", "**/b", "a/**/b", "[a-]", ""})
    EXPECT_TRUE(GlobPattern::compile(ok).has_value()) << ok;
}

TEST(Glob, MatchesNamesAndPaths) {
  struct Case {
    std::string pattern;
    std::string text;
    GlobOptions options;
    bool expected;
  };
  const GlobOptions sep{.literal_separator = true};
  const GlobOptions nocase{.case_sensitive = false};
  const std::vector<Case> cases = {
      {"*.jar", "a.jar", {}, true},
      {"*.jar", "a.JAR", {}, false},
      {"*.jar", "a.JAR", nocase, true},
      {"[A-C]x", "bx", nocase, true},
      {"[a-c]x", "Bx", {}, false},
      {"[!a-c]x", "dx", {}, true},
      {"[]]", "]", {}, true},
      {"[a-]", "-", {}, true},
      {"?", "é", {}, true},
      {"*.jar", "libs/a.jar", {}, true},
      {"*.jar", "libs/a.jar", sep, false},
      {"?", "/", sep, false},
      {"[!a]", "/", sep, false},
      {"**/*.jar", "a.jar", sep, true},
      {"**/*.jar", "build/libs/a.jar", sep, true},
      {"build/**", "build/libs/a.jar", sep, true},
      {"build/**/a.jar", "build/a.jar", sep, true},
      {"build/**/a.jar", "buildx/a.jar", sep, false},
      {"*", ".hidden", {}, true},
      {"?hidden", ".hidden", {}, true},
      {"a*b*c*d*e*f*g", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {}, false},
  };
  for (const auto& c : cases) {
    auto p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->matches(c.text, c.options), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(Glob, EscapedRootKeepsItsBrackets) {
  testing::TempDir dir;
  const fs::path root = dir / "we[ir]d*?";
  dir.write("we[ir]d*?/a.txt", "x");
  dir.write("we[ir]d*?/b.log", "x");
  dir.write("wed/a.txt", "x");  // what the unescaped class would match
  // The "]" becomes "[]]", which works only because a "]" right after the opening bracket belongs
  // to the class.
  EXPECT_EQ(glob_escape("a[b]*?"), "a[[]b[]][*][?]");
  EXPECT_EQ(expanded(glob_escape(root.string()) + "/*.txt"), std::set<std::string>{(root / "a.txt").string()});
}

TEST(Glob, ExpandsInNameOrderWithHiddenNamesAndCase) {
  testing::TempDir dir;
  for (std::string rel : {"b/server.properties", "a/x/server.properties", ".hidden/server.properties", "A.TXT", "c"})
    dir.write(rel, "x");
  const std::string root = glob_escape(dir.path().string());
  auto r = expand_glob(root + "/**/server.properties");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> got;
  // Kept in the order returned, since the order is what is being checked: "." sorts before the
  // letters, so .hidden comes first although it was written third.
  for (const auto& p : *r) got.push_back(fs::relative(p, dir.path()).string());
  EXPECT_EQ(got,
            (std::vector<std::string>{".hidden/server.properties", "a/x/server.properties", "b/server.properties"}));
  EXPECT_EQ(expanded(root + "/*.txt"), std::set<std::string>{});
  EXPECT_EQ(expanded(root + "/*.txt", {.case_sensitive = false}), std::set<std::string>{(dir / "A.TXT").string()});
  // A segment without wildcards follows the case option too, and the result carries the name found
  // on disk, A.TXT, not the spelling in the pattern.
  EXPECT_EQ(expanded(root + "/a.txt", {.case_sensitive = false}), std::set<std::string>{(dir / "A.TXT").string()});
  EXPECT_FALSE(expand_glob(root + "/a**").has_value());
}

TEST(Glob, FollowsLinksButEndsALinkLoop) {
  testing::TempDir dir;
  dir.write("a/x", "x");
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");  // back to the root
  fs::create_directory_symlink(dir / "a", dir / "b");            // a sibling: followed
  const std::string root = glob_escape(dir.path().string());
  // b leads to the same folder as a, but a isn't on the path being walked when b is entered, so
  // b/x must appear as well. Remembering every folder ever visited, instead of those on the
  // current path, would lose one of the two.
  EXPECT_EQ(expanded(root + "/**/x"), (std::set<std::string>{(dir / "a/x").string(), (dir / "b/x").string()}));
  // A link is entered by a wildcard segment and by a trailing "**" too, and
  // a link to a file is listed but not entered.
  fs::create_symlink(dir / "a" / "x", dir / "c");
  EXPECT_EQ(expanded(root + "/*/x"), (std::set<std::string>{(dir / "a/x").string(), (dir / "b/x").string()}));
  EXPECT_TRUE(expanded(root + "/b/**").contains((dir / "b/x").string()));
  EXPECT_TRUE(expanded(root + "/*").contains((dir / "c").string()));
  // Below the link to the root the walk stops, whatever the depth asked.
  auto all = expand_glob(root + "/**");
  ASSERT_TRUE(all.has_value());
  // Counting the root, both loop links and the file link, the tree can name eight paths without
  // entering the root again, so 20 leaves slack while still catching a walk that goes round.
  EXPECT_LT(all->size(), 20u);
}

TEST(Glob, UnreadableFoldersArePassedOver) {
  testing::TempDir dir;
  dir.write("open/x", "x");
  dir.write("shut/x", "x");
  fs::permissions(dir / "shut", fs::perms::none);
  auto r = expand_glob(glob_escape(dir.path().string()) + "/*/x");
  // Access is restored before the assertions, because ASSERT_TRUE leaves the test at once and the
  // folder would stay shut.
  fs::permissions(dir / "shut", fs::perms::owner_all);
  ASSERT_TRUE(r.has_value());
  // root reads every folder; others can't enter the shut one
  EXPECT_TRUE(std::find(r->begin(), r->end(), dir / "open/x") != r->end());
}

// ---- agreement with Python's glob ----

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  // The distribution includes both ends, hence the minus one. The list must not be empty, or
  // size() - 1 would wrap round to a huge index.
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

TEST(Glob, AgreesWithPythonsGlob) {
  testing::TempDir dir;
  const fs::path root = dir / "tree";
  // The fixed seed repeats the same tree and patterns from run to run with the same standard
  // library. Adding or reordering a draw changes everything generated after it.
  std::mt19937 rng(83);
  const std::vector<std::string> names = {"a", "ab", "b.txt", "c.jar", ".h", "Ab", "x1", "xy", "z.b.txt"};
  // Three levels of folders, files in each.
  std::vector<fs::path> folders = {root};
  fs::create_directories(root);
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<fs::path> next;
    for (const auto& f : folders) {
      for (const auto& n : names) {
        // Of ten equally likely rolls, 0 to 2 make a folder, 3 to 5 a file, and 6 to 9 leave the
        // name out.
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
        if (roll < 3) {
          fs::create_directories(f / n);
          next.push_back(f / n);
        } else if (roll < 6) {
          std::ofstream(f / n) << "x";
        }
      }
    }
    folders = std::move(next);
  }
  const std::vector<std::string> segments = {"*",     "?",  "a*", "*b*", "[ab]*", "[!a]*",  "[a-c]?",
                                             "*.txt", ".h", "a",  "x?",  "*.jar", "[A-Z]*", "z.*"};
  std::vector<std::string> patterns;
  for (int i = 0; i < 300; ++i) {
    const int count = std::uniform_int_distribution<int>(1, 4)(rng);
    std::string p;
    for (int s = 0; s < count; ++s) {
      const bool last = s + 1 == count;
      // `**` is drawn one time in four, and never for the last segment, so a trailing `**` isn't
      // compared with Python here.
      std::string seg = (!last && std::uniform_int_distribution<int>(0, 3)(rng) == 0) ? "**" : pick(rng, segments);
      p += (s ? "/" : "") + seg;
    }
    patterns.push_back(p);
  }
  const fs::path list = dir.write("patterns.json", nlohmann::json(patterns).dump());
  // include_hidden is needed because Python's wildcards otherwise skip names beginning with ".".
  // The set drops repeats, which Python can give when a pattern holds several `**`.
  const fs::path script = dir.write("peer.py",
                                    "import glob, json, sys\n"
                                    "root = glob.escape(sys.argv[1])\n"
                                    "out = []\n"
                                    "for p in json.load(open(sys.argv[2])):\n"
                                    "    out.append(sorted(set(glob.glob(root + '/' + p, recursive=True, "
                                    "include_hidden=True))))\n"
                                    "json.dump(out, open(sys.argv[3], 'w'))\n");
  const fs::path answer = dir / "answer.json";
  ASSERT_EQ(testing::run_debian_python(script.string(), {root.string(), list.string(), answer.string()}), 0);
  const auto theirs = nlohmann::json::parse(testing::TempDir::read(answer));
  // Answers are paired with patterns by index, so the counts must agree before the loop.
  ASSERT_EQ(theirs.size(), patterns.size());
  std::size_t nonempty = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const auto ours = expanded(glob_escape(root.string()) + "/" + patterns[i]);
    const auto want = theirs[i].get<std::set<std::string>>();
    EXPECT_EQ(ours, want) << patterns[i];
    nonempty += !want.empty();
  }
  // Two empty sets agree as well, so more than 100 of the 300 patterns must have a match for the
  // comparison to mean anything.
  EXPECT_GT(nonempty, patterns.size() / 3);  // the patterns do find things
}

}  // namespace
}  // namespace varu::core
