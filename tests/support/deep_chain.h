// A chain of folders deeper than any path can name (10,000 folders of a
// one-letter name are a 20,000-character path, far past PATH_MAX), made and
// read by descriptors, and a bound on the descriptors a test's act may hold.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varu::testing {

// The folder name every level of a chain has.
inline constexpr const char* kChainLevel = "d";

// Makes `depth` folders "d/d/…" below `top` (made with its parents when
// missing; those there already kept), each by mkdirat in the one above, and
// the file `leaf` holding `bytes` in the deepest. Fails the test (and gives
// false) on any error.
bool make_chain(const std::filesystem::path& top, int depth, std::string_view bytes = "end",
                const std::string& leaf = "leaf");

// How far the chain below `top` goes (the folders "d" one in the other),
// and the bytes of `leaf` in the deepest when it is there.
struct ChainEnd {
  int depth = 0;
  std::optional<std::string> leaf;
};
ChainEnd chain_end(const std::filesystem::path& top, const std::string& leaf = "leaf");

// The highest descriptor this process has open now (-1 for none).
int highest_open_fd();

// While one lives, this process can open no descriptor past the highest it
// has now and `headroom` more (RLIMIT_NOFILE's soft limit lowered): an act
// that holds one descriptor per level of a deep tree fails with EMFILE
// instead of passing unseen. The limit as it was comes back after.
class FdLimit {
 public:
  explicit FdLimit(int headroom = 64);
  ~FdLimit();
  FdLimit(const FdLimit&) = delete;
  FdLimit& operator=(const FdLimit&) = delete;

 private:
  struct rlimit before_ {};
};

}  // namespace varu::testing
