// Usage: varu_hash_file_bench FILE sha1|sha256|sha512
// Hashes FILE (hash_file, or sha256_file_hex for SHA-256) and prints
// "<hex digest> <seconds>".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/util/hash.h"

int main(int argc, char** argv) {
  using namespace varu::core;
  // `argc` is tested first, so `argv[2]` is read only when it exists.
  const bool sha256 = argc == 3 && std::strcmp(argv[2], "sha256") == 0;
  // Status 2 marks wrong usage; a file that can't be hashed gives 1.
  if (argc != 3 || (!sha256 && std::strcmp(argv[2], "sha1") != 0 && std::strcmp(argv[2], "sha512") != 0)) {
    std::fprintf(stderr, "usage: %s FILE sha1|sha256|sha512\n", argv[0]);
    return 2;
  }
  // `sha256_file_hex` returns the hex text itself, while `hash_file` returns a digest that
  // `digest_hex` converts after the clock has stopped.
  if (sha256) {
    const auto start = std::chrono::steady_clock::now();
    const auto hex = sha256_file_hex(argv[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!hex) {
      std::fprintf(stderr, "%s\n", hex.error().to_string().c_str());
      return 1;
    }
    std::printf("%s %.6f\n", hex->c_str(), took.count());
    return 0;
  }
  // The usage check let only the three known names through and SHA-256 has returned by now, so
  // anything but "sha1" is "sha512" here.
  const HashKind kind = std::strcmp(argv[2], "sha1") == 0 ? HashKind::Sha1 : HashKind::Sha512;
  const auto start = std::chrono::steady_clock::now();
  const auto result = hash_file(argv[1], kind);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  std::printf("%s %.6f\n", digest_hex(result->digest).c_str(), took.count());
  return 0;
}
