// The scratch folder of a fuzz target that lays its input out as files: one
// folder of this process below the system's temp folder, emptied when made
// and removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varu::content {

class FuzzWorkDir {
 public:
  // `varu-fuzz-<name>-<pid>`; `name` keeps the targets' folders apart.
  explicit FuzzWorkDir(std::string_view name)
      : path_(std::filesystem::temp_directory_path() /
              ("varu-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
  }
  ~FuzzWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FuzzWorkDir(const FuzzWorkDir&) = delete;
  FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varu::content
