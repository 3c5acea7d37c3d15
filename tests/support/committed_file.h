// A text a test makes, held to a file committed in the source tree (below
// VARU_TEST_SOURCE_DIR, else the working folder): the records other suites
// read (the web suite's samples and param descriptions). With
// VARU_WRITE_RECORDS=1 the test writes the file instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace varu::testing {

// Compares `actual` with the committed file at `relative`; `regenerate` says
// how to write it again and what to check after.
inline void expect_committed_file(const std::string& actual, const std::filesystem::path& relative,
                                  std::string_view regenerate) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  const std::filesystem::path file =
      std::filesystem::path(root ? root : std::filesystem::current_path().string()) / relative;
  if (const char* write = std::getenv("VARU_WRITE_RECORDS"); write && std::string(write) == "1") {
    std::ofstream(file, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << file;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " not found (VARU_TEST_SOURCE_DIR names the source tree)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << regenerate;
}

// The samples an area's writers make of the records the front end reads,
// held to web/tests/records/`file`; `binary` and `suite` name the test that
// writes them again.
inline void expect_record_samples(const std::string& samples, std::string_view file, std::string_view binary,
                                  std::string_view suite) {
  expect_committed_file(samples, std::filesystem::path("web") / "tests" / "records" / file,
                        "a front-end record changed: regenerate with VARU_WRITE_RECORDS=1 VARU_TEST_SOURCE_DIR=$PWD "
                        "build/asan/" +
                            std::string(binary) + " --gtest_filter=" + std::string(suite) +
                            ".*, then hold web/src/lib/types.ts to it (npm --prefix web test)");
}

}  // namespace varu::testing
