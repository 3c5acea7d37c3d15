// The include check holds content's folders to their order: it runs on a
// copy of the script over a small tree holding one include.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string file;     // below src/
  std::string include;  // rooted at src/
  bool passes;
};

class ContentIncludeOrder : public ::testing::TestWithParam<Case> {};

// The script of this checkout: CTest names the source folder; run by hand,
// the test finds it from its own source path or from the build folder.
fs::path check_script() {
  std::vector<fs::path> roots;
  if (const char* source = std::getenv("VARU_TEST_SOURCE_DIR")) roots.emplace_back(source);
  roots.push_back(fs::path(__FILE__).parent_path() / "../..");
  roots.push_back(fs::current_path() / "../..");
  roots.push_back(fs::current_path());
  for (const fs::path& root : roots)
    if (fs::exists(root / "scripts/check_includes")) return root / "scripts/check_includes";
  return {};
}

TEST_P(ContentIncludeOrder, FollowsTheFolders) {
  const Case& c = GetParam();
  varu::testing::TempDir tree;
  const fs::path script = check_script();
  ASSERT_FALSE(script.empty());
  fs::create_directories(tree / "scripts");
  fs::copy_file(script, tree / "scripts/check_includes");
  tree.write("src/" + c.include, "#pragma once\n");
  tree.write("src/" + c.file, "#include \"" + c.include + "\"\n");
  const std::string command = "bash '" + (tree / "scripts/check_includes").string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) == 0, c.passes) << c.file << " -> " << c.include;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentIncludeOrder,
    ::testing::Values(Case{"content/content/index.cpp", "content/modrinth/records.h", true},
                      Case{"content/content/index.cpp", "content/util/file_names.h", true},
                      Case{"content/modrinth/records.cpp", "content/util/file_names.h", true},
                      Case{"content/modrinth/records.cpp", "content/content/index.h", false},
                      Case{"content/util/file_names.cpp", "content/modrinth/records.h", false},
                      Case{"content/util/file_names.cpp", "content/content/index.h", false},
                      Case{"content/top.cpp", "content/util/file_names.h", false},
                      Case{"content/newfolder/x.cpp", "content/content/index.h", true},
                      Case{"content/util/file_names_test.cpp", "content/content/index.h", true},
                      Case{"content/modrinth/records.cpp", "content/newfolder/x.h", false},
                      Case{"game/meta/x.cpp", "game/launch/y.h", false}));

}  // namespace
