// Digests: one incremental hasher for SHA-1 and SHA-512 (OpenSSL's EVP
// implementations), the digest of a byte string, the streaming digest of a
// file with its size, the lowercase hexadecimal text every digest is stored
// and compared in, and the parsing of an expected digest from hex text.
//
// SHA-256 is not a HashKind: callers that need it use `sha256_of_bytes`.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

struct evp_md_ctx_st;

namespace varu::core {

enum class HashKind { Sha1, Sha512 };

// Digest length in bytes: 20 for SHA-1, 64 for SHA-512.
constexpr std::size_t digest_size(HashKind kind) { return kind == HashKind::Sha1 ? 20 : 64; }

// A finished digest and its kind. The bytes are held inline.
class Digest {
 public:
  Digest(HashKind kind, std::span<const std::uint8_t> bytes);

  HashKind kind() const { return kind_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), digest_size(kind_)}; }

  friend bool operator==(const Digest& a, const Digest& b) {
    return a.kind_ == b.kind_ && std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  HashKind kind_;
  std::array<std::uint8_t, 64> bytes_{};
};

// The running state of one algorithm. Move-only; owned by one caller at a
// time (it may move between threads but is never shared).
class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  HashKind kind() const { return kind_; }

  // Feeds bytes; any length, zero included, any number of times.
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

  // Finishes the digest; the hasher is spent afterwards.
  Digest finish() &&;

 private:
  HashKind kind_;
  evp_md_ctx_st* ctx_;
};

inline void hasher_update(Hasher& hasher, std::string_view bytes) { hasher.update(bytes); }
inline Digest hasher_finish(Hasher&& hasher) { return std::move(hasher).finish(); }

Digest digest_of_bytes(HashKind kind, std::string_view bytes);

// Lowercase hex text: 40 characters for SHA-1, 128 for SHA-512.
std::string digest_hex(const Digest& digest);
// Lowercase hex SHA-1 of a byte string.
std::string sha1_hex(std::string_view bytes);
// Raw SHA-256 of a byte string (for sign-in and the account store).
std::array<std::uint8_t, 32> sha256_of_bytes(std::string_view bytes);

struct FileDigest {
  Digest digest;
  std::uint64_t size = 0;  // bytes actually read
};

// Streams a file through a hasher in 256 KiB reads. Blocks on file input:
// asynchronous code calls it through the blocking pool. Every failure is Io
// with the path as given.
Result<FileDigest> hash_file(const std::filesystem::path& path, HashKind kind);

// The SHA-1 and SHA-512 of a file as lowercase hex, both taken in one pass
// of 256 KiB reads. Only a regular file is read (a FIFO fails at once
// instead of blocking). Every failure is Io with the path as given.
struct FileHexPair {
  std::string sha1;    // 40 hex digits
  std::string sha512;  // 128 hex digits
  bool operator==(const FileHexPair&) const = default;
};
Result<FileHexPair> hash_file_hex(const std::filesystem::path& path);

// The SHA-256 of a regular file as 64 lowercase hex digits, in 256 KiB
// reads. Blocks; every failure is Io with the path as given.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Decodes hex text (either case, surrounding Unicode white space ignored)
// into exactly out.size() bytes. A malformed text is InvalidInput with the
// message `Invalid hash "<text as given>" (<reason>).`.
Status parse_hex_digest(std::string_view text, std::span<std::uint8_t> out);

// A SHA-1 digest decoded from 40 hex digits.
Result<Digest> sha1_from_hex(std::string_view text);

// For each path in order: its file name (lossy UTF-8; "mod.jar" when the
// path has no normal last component) and the hex SHA-1 of the file. The first
// failure is the result.
Result<std::vector<std::pair<std::string, std::string>>> file_name_sha1_list(
    std::span<const std::filesystem::path> paths);

}  // namespace varu::core
