// Real PNG files of a chosen size for the favicon tests (grey pixels, one
// IDAT chunk, correct CRCs), and their data URLs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"

namespace varu::online::testing {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

inline std::string png_bytes(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  put_chunk(out, "IHDR", ihdr);
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) raw += std::string(1, '\0') + std::string(width, '\x80');
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  put_chunk(out, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_size));
  put_chunk(out, "IEND", "");
  return out;
}

inline std::string png_base64(std::uint32_t width, std::uint32_t height) {
  const std::string png = png_bytes(width, height);
  return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

inline std::string png_data_url(std::uint32_t width, std::uint32_t height) {
  return "data:image/png;base64," + png_base64(width, height);
}

}  // namespace varu::online::testing
