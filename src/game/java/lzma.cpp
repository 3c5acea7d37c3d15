#include "game/java/lzma.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/error.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"

namespace varu::game::java {

namespace fs = std::filesystem;
using core::CoreError;
using core::fail;
using core::Result;
using core::Status;

namespace {

std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "unsupported compression options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    default:
      return "decoder error " + std::to_string(static_cast<int>(rc));
  }
}

// The dictionary size comes from the file's header. The largest file of a
// runtime (its module image) stays below 256 MiB, and a dictionary never
// needs to be larger than the data it codes, so a 256 MiB dictionary (plus
// the decoder's own state) fits every real file while a header asking for
// gigabytes is refused.
constexpr std::uint64_t kDecoderMemoryLimit = (256ull + 1) << 20;

// A compressed runtime file is read whole; its plain form stays below the
// decoder's bound, so the packed one does too.
constexpr std::uint64_t kCompressedFileLimit = kDecoderMemoryLimit;

struct Decoded {
  std::string bytes;       // at most the stated size plus one byte
  std::uint64_t length = 0;  // the whole decoded length
};

// The plain bytes, or the decoder's error text. The stated size comes from
// outside: the buffer starts small and never grows past one byte more than
// it; anything decoded beyond that is only counted, so a wrong size is
// reported with the real length without holding it in memory.
core::TextResult<Decoded> decompress_alone(const std::string& input, std::uint64_t size_hint) {
  constexpr std::uint64_t kFirstBlock = 1u << 20;
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_alone_decoder(&strm, kDecoderMemoryLimit);
  if (rc != LZMA_OK) return std::unexpected(lzma_error_text(rc));
  const std::uint64_t cap = size_hint == UINT64_MAX ? size_hint : size_hint + 1;
  Decoded out;
  out.bytes.resize(static_cast<std::size_t>(std::min(std::max<std::uint64_t>(size_hint, 4096), std::min(cap, kFirstBlock))));
  std::string scratch;
  strm.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  strm.avail_in = input.size();
  std::size_t produced = 0;
  std::uint64_t counted = 0;  // bytes decoded into the scratch block
  for (;;) {
    std::uint8_t* next = nullptr;
    std::size_t room = 0;
    if (produced == out.bytes.size() && out.bytes.size() < cap) {
      out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.bytes.size() * 2, cap)));
    }
    if (produced < out.bytes.size()) {
      next = reinterpret_cast<std::uint8_t*>(out.bytes.data() + produced);
      room = out.bytes.size() - produced;
    } else {
      if (scratch.empty()) scratch.resize(64 * 1024);
      next = reinterpret_cast<std::uint8_t*>(scratch.data());
      room = scratch.size();
    }
    strm.next_out = next;
    strm.avail_out = room;
    rc = lzma_code(&strm, LZMA_FINISH);
    const std::size_t got = room - strm.avail_out;
    if (next == reinterpret_cast<std::uint8_t*>(scratch.data()))
      counted += got;
    else
      produced += got;
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      lzma_end(&strm);
      return std::unexpected(lzma_error_text(rc));
    }
  }
  lzma_end(&strm);
  out.bytes.resize(produced);
  out.length = produced + counted;
  return out;
}

Status write_file(const fs::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(CoreError::io_errno(path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return fail(CoreError::io_other(path, "failed to write whole buffer"));
    if (n < 0) return fail(CoreError::io_errno(path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (const int err = fd.close(); err != 0) return fail(CoreError::io_errno(path, err));
  return {};
}

Status unpack_one(const UnpackEntry& e) {
  std::string packed = VARU_TRY(core::read_whole_file(e.compressed, kCompressedFileLimit));
  auto plain = decompress_alone(packed, e.size);
  if (!plain) return fail(CoreError::invalid_data(core::path_display(e.compressed), plain.error()));
  if (plain->length != e.size) return fail(CoreError::size_mismatch(core::path_display(e.dest), e.size, plain->length));
  std::string got = core::sha1_hex(plain->bytes);
  if (!base::equal_ignoring_ascii_case(got, e.sha1))
    return fail(CoreError::hash_mismatch(core::path_display(e.dest), e.sha1, got));
  if (e.dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(e.dest.parent_path(), ec);
    if (ec) return fail(CoreError::io(e.dest.parent_path(), ec));
  }
  const fs::path temp = unpack_temp_path(e.dest);
  VARU_TRY_VOID(write_file(temp, plain->bytes));
  while (::chmod(temp.c_str(), e.executable ? 0755 : 0644) != 0) {
    if (errno != EINTR) return fail(CoreError::io_errno(temp, errno));
  }
  if (::rename(temp.c_str(), e.dest.c_str()) != 0) return fail(CoreError::io_errno(e.dest, errno));
  return {};
}

}  // namespace

fs::path unpack_temp_path(const fs::path& dest) {
  std::string name = dest.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    name += ".varu-part";
  else
    name = name.substr(0, dot + 1) + "varu-part";
  return dest.parent_path() / name;
}

Status unpack_lzma_files(std::span<const UnpackEntry> entries) {
  for (const auto& e : entries) VARU_TRY_VOID(unpack_one(e));
  return {};
}

}  // namespace varu::game::java
