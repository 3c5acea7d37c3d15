// What the watch benchmarks share: writing a file of a tree they make, and
// the process's CPU time, which their idle figures are made of.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace varu::bench {

// Writes `text` to `p`, making its folders first.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The process's user and system CPU time so far, in seconds.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace varu::bench
