// Helpers of the benchmarks that time work over a folder of generated files:
// writing one, random file contents and a warm page cache before each timed
// run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "bench/timing.h"

namespace varu::bench {

// Writes `body` as the whole file `p`; false when it can't.
inline bool write_file(const std::filesystem::path& p, const std::string& body) {
  base::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  const bool ok = ::write(fd.get(), body.data(), body.size()) == static_cast<ssize_t>(body.size());
  return fd.close() == 0 && ok;
}

// `n` bytes from `rng`, eight at a time: contents that don't compress.
inline std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Reads every file of `dir` once, so each timed run starts from the same page cache.
inline void read_all(const std::filesystem::path& dir) {
  std::vector<char> buffer(1u << 20);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

// The best of three single runs of `run`, each after `read_all(dir)`.
template <class F>
double best_of_three(const std::filesystem::path& dir, F&& run) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    read_all(dir);
    const double ms = best_ms(1, run);
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

}  // namespace varu::bench
