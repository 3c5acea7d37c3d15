/*
 * Computes SHA-1, SHA-256 and SHA-512 digests of byte strings and files through OpenSSL, and
 * converts between digests and hex text. The file functions share one path: open the file, read it
 * in chunks, hand each chunk to a callback that feeds one or more running digests, then finish
 * them. SHA-1 and SHA-512 go through Hasher, while SHA-256 uses OpenSSL directly. File and parse
 * failures come back as results, whereas a digest that can't be set up throws std::bad_alloc.
 */
#include "core/util/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/hex_digit.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/utf8.h"

namespace varu::core {
namespace {

// Fetched once per process: an explicit fetch avoids OpenSSL 3's implicit
// provider lookup on every digest initialisation.
const EVP_MD* md_of(HashKind kind) {
  // Both algorithms are fetched on the first call, whichever is asked for, and are kept for the
  // life of the process. C++ makes the initialisation of local statics thread-safe, so first calls
  // may race.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  const EVP_MD* md = kind == HashKind::Sha1 ? sha1 : sha512;
  // A failed fetch is remembered as null and not tried again, so later calls for that kind throw
  // too.
  if (md == nullptr) throw std::bad_alloc();
  return md;
}

constexpr std::size_t kFileChunk = 262'144;

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half goes first and each byte gives two digits: 0x0A becomes "0a", keeping its
    // zero.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// The read buffer, page-aligned: the kernel's copy into a buffer that is not
// cache-line aligned costs about half the hashing speed.
struct alignas(4096) FileChunk {
  // 262,144 is 64 times 4096, so the alignment adds no padding.
  std::uint8_t bytes[kFileChunk];
};

}  // namespace

Digest::Digest(HashKind kind, std::span<const std::uint8_t> bytes) : kind_(kind) {
  // Input beyond the kind's length is cut off, and shorter input leaves zeros at the end, as
  // bytes_ starts zeroed.
  std::copy_n(bytes.begin(), std::min(bytes.size(), digest_size(kind)), bytes_.begin());
}

Hasher::Hasher(HashKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_of(kind), nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so this one branch serves both a failed allocation and a
    // failed initialisation.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

// The source is left with a null context, which its destructor can free harmlessly. It must not be
// updated or finished until another hasher is assigned to it.
Hasher::Hasher(Hasher&& other) noexcept : kind_(other.kind_), ctx_(std::exchange(other.ctx_, nullptr)) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  // Without this test, a self-move would free the context and then store the freed pointer back.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    kind_ = other.kind_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Hasher::update(const void* data, std::size_t size) {
  // An empty view may carry a null pointer; skipping size zero keeps it from OpenSSL.
  if (size != 0) EVP_DigestUpdate(ctx_, data, size);
}

Digest Hasher::finish() && {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out, &len);
  // Nulling the member as the context is freed keeps the destructor from freeing it a second time.
  EVP_MD_CTX_free(std::exchange(ctx_, nullptr));
  return Digest(kind_, std::span<const std::uint8_t>(out, len));
}

Digest digest_of_bytes(HashKind kind, std::string_view bytes) {
  Hasher hasher(kind);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

std::string digest_hex(const Digest& digest) { return lower_hex(digest.bytes()); }

std::string sha1_hex(std::string_view bytes) { return digest_hex(digest_of_bytes(HashKind::Sha1, bytes)); }

std::array<std::uint8_t, 32> sha256_of_bytes(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
  return out;
}

namespace {

// Opens `path` for a streaming read. With `regular_only`, anything but a
// regular file (a FIFO, a device) fails at once instead of blocking.
Result<base::UniqueFd> open_for_hashing(const std::filesystem::path& path, bool regular_only) {
  // c_str() ends at the first NUL, so a path "a", NUL, "b" would otherwise open the unrelated file
  // "a".
  if (path.native().find('\0') != std::string::npos)
    return fail(CoreError::io(
        path, IoSource(std::make_error_code(std::errc::invalid_argument),
                       "file name contained an unexpected NUL byte")));
  base::UniqueFd fd =
      regular_only ? VARU_TRY(open_regular_file(path)) : base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(CoreError::io_errno(path, errno));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Reads the open file to its end in 256 KiB chunks, handing each to `feed`;
// closes it in every case. Gives the bytes read.
template <class F>
Result<std::uint64_t> stream_file(const std::filesystem::path& path, base::UniqueFd file, F&& feed) {
  const int fd = file.get();
  // On the heap because 256 KiB is a lot for a thread's stack; make_unique honours the 4096-byte
  // alignment. The descriptor belongs to the file parameter, so it is closed on every return and
  // also if feed throws.
  const auto chunk = std::make_unique<FileChunk>();  // zero-filled
  std::uint8_t* const buffer = chunk->bytes;
  std::uint64_t total = 0;
  for (;;) {
    // A read may return fewer bytes than asked for without being at the end; only 0 ends the loop.
    // An interrupted call is simply repeated, with nothing fed or counted.
    const ssize_t n = ::read(fd, buffer, kFileChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    feed(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

}  // namespace

Result<FileDigest> hash_file(const std::filesystem::path& path, HashKind kind) {
  // Any kind of file is accepted here, so opening a FIFO waits for a writer. A directory can be
  // opened, but the first read fails and gives the Io error.
  base::UniqueFd fd = VARU_TRY(open_for_hashing(path, false));
  Hasher hasher(kind);
  const std::uint64_t total = VARU_TRY(
      stream_file(path, std::move(fd), [&](const std::uint8_t* data, std::size_t n) { hasher.update(data, n); }));
  return FileDigest{std::move(hasher).finish(), total};
}

Result<FileHexPair> hash_file_hex(const std::filesystem::path& path) {
  base::UniqueFd fd = VARU_TRY(open_for_hashing(path, true));
  Hasher sha1(HashKind::Sha1);
  Hasher sha512(HashKind::Sha512);
  // Both hashers take the same buffer, so the two digests describe the same bytes even if the file
  // changes during the read.
  VARU_TRY_VOID(stream_file(path, std::move(fd), [&](const std::uint8_t* data, std::size_t n) {
    sha1.update(data, n);
    sha512.update(data, n);
  }));
  return FileHexPair{digest_hex(std::move(sha1).finish()), digest_hex(std::move(sha512).finish())};
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  base::UniqueFd fd = VARU_TRY(open_for_hashing(path, true));
  // The smart pointer frees the context when a read error returns early below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  VARU_TRY_VOID(stream_file(path, std::move(fd),
                            [&](const std::uint8_t* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }));
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return lower_hex(std::span<const std::uint8_t>(out.data(), len));
}

namespace {

// A byte shown as the character of that code point, quoted and escaped.
std::string quoted_char(std::uint8_t b) {
  switch (b) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (unicode_control(b) || b == 0xAD) return fmt::format("'\\u{{{:x}}}'", b);
  std::string out = "'";
  utf8_append(out, b);
  out.push_back('\'');
  return out;
}

}  // namespace

Status parse_hex_digest(std::string_view text, std::span<std::uint8_t> out) {
  auto invalid = [&](std::string_view reason) {
    return fail(CoreError::invalid_input(fmt::format("Invalid hash \"{}\" ({}).", text, reason)));
  };
  const std::string_view digits = trim_unicode(text);
  // Parity is tested before length: for a 20-byte target, 39 digits report an odd number and 38 an
  // invalid length.
  if (digits.size() % 2 != 0) return invalid("Odd number of digits");
  if (digits.size() / 2 != out.size()) return invalid("Invalid string length");
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = base::hex_digit_value(digits[2 * i]);
    const int lo = base::hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The position is a byte offset in the trimmed text, although the message quotes the text
      // untrimmed. For " 0g", the "g" is at position 1. Bytes decoded before the fault have
      // already been written to out, so its content is meaningless after a failure.
      const std::size_t at = hi < 0 ? 2 * i : 2 * i + 1;
      return invalid(fmt::format("Invalid character {} at position {}",
                                 quoted_char(static_cast<std::uint8_t>(digits[at])), at));
    }
    // For "a9", hi is 10 and lo is 9, giving 160 + 9 = 169, or 0xA9.
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

Result<Digest> sha1_from_hex(std::string_view text) {
  // The size of this array is what makes the parser demand exactly 40 digits.
  std::array<std::uint8_t, 20> bytes{};
  VARU_TRY_VOID(parse_hex_digest(text, bytes));
  return Digest(HashKind::Sha1, bytes);
}

Result<std::vector<std::pair<std::string, std::string>>> file_name_sha1_list(
    std::span<const std::filesystem::path> paths) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    const auto name = last_normal_name(path);
    // A failure here returns at once and discards the entries collected so far. Equal file names
    // from different folders each keep their own entry, since the result is a list of pairs and
    // not a map.
    FileDigest file = VARU_TRY(hash_file(path, HashKind::Sha1));
    out.emplace_back(name ? utf8_lossy(*name) : std::string("mod.jar"), digest_hex(file.digest));
  }
  return out;
}

}  // namespace varu::core
