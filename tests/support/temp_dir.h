// A temporary folder for one test, removed with everything in it at the end.
// It is made in the run's folder (VARU_TEST_RUN_DIR) when the test command
// gave one, which the run's end removes, so a killed test's folder goes
// too; else in the temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace varu::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes a file below the folder (creating parents) and gives its path.
  std::filesystem::path write(std::string_view rel, std::string_view content) const;
  // Reads a whole file; empty when it can't be read.
  static std::string read(const std::filesystem::path& p);
  // Waits until `p` exists, for a file that another thread or process makes
  // without telling the test. Nothing signals a file's arrival, so it polls;
  // false when `limit` passed first.
  static bool await_exists(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::filesystem::path path_;
};

}  // namespace varu::testing
