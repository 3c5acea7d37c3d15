// Test support: a record's file as today's writer wrote it, committed below
// the source tree, so that a test can hold the reader and the writer to its
// bytes. With VARU_WRITE_RECORDS=1 the sample is written afresh from the
// test's record instead (then review the change before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace varu::core::json::testing {

// The path of `relative` below VARU_TEST_SOURCE_DIR (else the working folder).
inline std::filesystem::path source_file(std::string_view relative) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  return std::filesystem::path(root ? root : std::filesystem::current_path().string()) / relative;
}

// The committed sample's bytes; `fresh` is written there first when
// VARU_WRITE_RECORDS=1. Empty (with a test failure) when the file is missing.
inline std::string committed_sample(std::string_view relative, const std::string& fresh) {
  const std::filesystem::path file = source_file(relative);
  if (const char* write = std::getenv("VARU_WRITE_RECORDS"); write && std::string(write) == "1") {
    std::ofstream(file, std::ios::binary) << fresh;
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file << " not found (VARU_TEST_SOURCE_DIR names the source tree)";
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace varu::core::json::testing
