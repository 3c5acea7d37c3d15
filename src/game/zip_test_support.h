// Test helpers: real zip files written with libzip, and ways to damage them.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varu::game::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
};

// Writes the entries as a new archive at `path`.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// A valid archive with no entries: only the end-of-central-directory record
// (libzip writes no file for an empty archive).
inline void write_empty_zip(const std::filesystem::path& path) {
  std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
}

// Flips one byte of the first entry's stored data (after its local header).
inline void damage_first_entry(const std::filesystem::path& path) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  };
  const std::size_t data = 30 + u16(26) + u16(28);
  bytes[data + 1] = static_cast<char>(bytes[data + 1] ^ 0x5A);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A hand-built archive of one stored entry whose zip64 extra fields declare
// `declared` bytes uncompressed while it holds `content`: what a crafted
// archive can claim.
inline void write_zip_declaring(const std::filesystem::path& path, const std::string& name,
                                const std::string& content, std::uint64_t declared) {
  std::string out;
  auto u16 = [&](std::uint32_t v) { out += {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
  auto u64 = [&](std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); };
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  auto zip64_extra = [&] {
    u16(0x0001);
    u16(16);
    u64(declared);
    u64(content.size());
  };
  u32(0x04034b50);  // local header
  u16(45), u16(0), u16(0), u16(0), u16(0x21);
  u32(crc), u32(0xffffffff), u32(0xffffffff);
  u16(static_cast<std::uint32_t>(name.size())), u16(20);
  out += name;
  zip64_extra();
  out += content;
  const auto directory = static_cast<std::uint32_t>(out.size());
  u32(0x02014b50);  // central directory entry
  u16(45), u16(45), u16(0), u16(0), u16(0), u16(0x21);
  u32(crc), u32(0xffffffff), u32(0xffffffff);
  u16(static_cast<std::uint32_t>(name.size())), u16(20), u16(0), u16(0), u16(0);
  u32(0), u32(0);
  out += name;
  zip64_extra();
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  u32(0x06054b50);  // end of central directory
  u16(0), u16(0), u16(1), u16(1);
  u32(directory_size), u32(directory), u16(0);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

}  // namespace varu::game::testing
