// The process log written to a file below a test folder for the capture's
// life, at the filter given ("varu_core::security=debug"), so that a test can
// count the lines it expects. The log goes back to its defaults at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/log.h"
#include "tests/support/temp_dir.h"

namespace varu::testing {

class LogCapture {
 public:
  LogCapture(const TempDir& dir, std::string_view filter) : file_(dir / "test.log") {
    core::log::Config config;
    config.filter = *core::log::Filter::parse(filter);
    config.file = file_;
    config.to_stderr = false;
    EXPECT_TRUE(core::log::configure(config));
  }
  ~LogCapture() { core::log::reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return TempDir::read(file_); }
  // How often `needle` stands in the log so far.
  std::size_t count(std::string_view needle) const {
    const std::string t = text();
    std::size_t n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace varu::testing
