// The include check holds content's folders to their order: it runs on a
// copy of the script over a small tree holding one include.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string file;     // below src/
  std::string include;  // rooted at src/
  bool passes;
};

class ContentIncludeOrder : public ::testing::TestWithParam<Case> {};

TEST_P(ContentIncludeOrder, FollowsTheFolders) {
  const Case& c = GetParam();
  varu::testing::TempDir tree;
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::create_directories(tree / "scripts");
  fs::copy_file(fs::path(source) / "scripts/check_includes", tree / "scripts/check_includes");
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
