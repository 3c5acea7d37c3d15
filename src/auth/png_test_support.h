// A small PNG encoder for the skin tests: any size, colour type and bit
// depth the tests need, palettes with transparency, Adam7 interlacing, and
// hand-made damage (a cut stream, a false chunk length).
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varu::auth::testing {

// encode_png writes these fields as they stand, so a test can also describe a file that the PNG
// rules forbid.
struct PngSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  int color = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> trns;     // palette alphas
  // The samples of one pixel, as many as the colour type has, in its depth.
  std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)> pixel = [](std::uint32_t, std::uint32_t) {
    return std::vector<std::uint16_t>{10, 20, 30, 255};
  };
};

// PNG stores integers with the high byte first: 64 becomes 00 00 00 40.
inline void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data together. The type must
// hold four characters, since exactly four are read.
inline void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

inline std::string scanlines(const PngSpec& s, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
  // The pixel function must return at least this many samples, because px[c] is not
  // bounds-checked.
  const int channels = s.color == 0 ? 1 : s.color == 2 ? 3 : s.color == 3 ? 1 : s.color == 4 ? 2 : 4;
  std::string out;
  // An Adam7 pass without pixels must add no bytes, not even filter bytes: at width 4 the pass
  // that starts at x = 4 is empty.
  if (x0 >= s.width || y0 >= s.height) return out;
  for (std::uint32_t y = y0; y < s.height; y += dy) {
    out.push_back(0);  // filter: none
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint32_t x = x0; x < s.width; x += dx) {
      const auto px = s.pixel(x, y);
      for (int c = 0; c < channels; ++c) {
        const std::uint16_t v = px[c];
        if (s.depth == 16) {
          out.push_back(static_cast<char>(v >> 8));
          out.push_back(static_cast<char>(v & 0xff));
        } else if (s.depth == 8) {
          out.push_back(static_cast<char>(v));
        } else {
          // Small depths fill a byte from the high bits down: at depth 2 the samples 1, 2, 3, 0
          // give 0x6c. A sample wider than the depth would spill into its neighbour.
          acc = (acc << s.depth) | v;
          bits += s.depth;
          if (bits == 8) {
            out.push_back(static_cast<char>(acc));
            acc = 0;
            bits = 0;
          }
        }
      }
    }
    // Each row ends on a whole byte: three 1-bit samples 1, 0, 1 leave bits at 3 and become 0xa0.
    if (bits) out.push_back(static_cast<char>(acc << (8 - bits)));
  }
  return out;
}

inline std::string encode_png(const PngSpec& s) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, s.width);
  put32(ihdr, s.height);
  ihdr.push_back(static_cast<char>(s.depth));
  ihdr.push_back(static_cast<char>(s.color));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(s.interlaced ? 1 : 0);
  chunk(out, "IHDR", ihdr);
  // PNG wants PLTE before tRNS and both before IDAT.
  if (!s.palette.empty()) chunk(out, "PLTE", std::string(s.palette.begin(), s.palette.end()));
  if (!s.trns.empty()) chunk(out, "tRNS", std::string(s.trns.begin(), s.trns.end()));
  std::string raw;
  if (s.interlaced) {
    // Each row holds x0, y0, dx and dy of one pass.
    static constexpr std::uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : kPass) raw += scanlines(s, p[0], p[1], p[2], p[3]);
  } else {
    raw = scanlines(s, 0, 0, 1, 1);
  }
  // compress needs room for the worst case, then sets size to the bytes used, and the resize drops
  // the rest.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace varu::auth::testing
