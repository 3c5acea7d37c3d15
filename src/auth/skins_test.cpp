/*
 * Checks the picture side of skins: which PNGs are accepted and with what error the others are
 * refused, the pixels that come out, the arm guess, names and ids, and the decoder's memory limit.
 * Images are built by encode_png from a PngSpec whose `pixel` function returns the samples at a
 * position. Hostile inputs are made by editing the bytes of a good image or by splicing chunks
 * into it.
 */
#include "auth/skins.h"

#include <functional>

#include <gtest/gtest.h>

#include "auth/skin_png.h"
#include "auth/png_test_support.h"
#include "core/command_error.h"

namespace varu::auth::skins {
namespace {

using testing::encode_png;
using testing::PngSpec;

std::string code_of(const core::Result<SkinImage>& r) { return r ? "ok" : core::error_code(r.error()); }

TEST(CheckPng, GoodAndHostileImages) {
  // Index 0 is red with alpha 128, index 1 green with alpha 255, and the columns alternate. The
  // first two decoded pixels must then be 255, 0, 0, 128 and 0, 255, 0, 255.
  PngSpec palette;
  palette.color = 3;
  palette.palette = {255, 0, 0, 0, 255, 0};
  palette.trns = {128, 255};
  palette.pixel = [](std::uint32_t x, std::uint32_t) { return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x % 2)}; };
  PngSpec interlaced;
  interlaced.interlaced = true;
  // Each pixel stores its own coordinates, so one put in the wrong place by the interlace passes
  // would show.
  interlaced.pixel = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 255};
  };
  PngSpec wide16;
  wide16.depth = 16;
  // The low bytes differ from the high ones, so the expected 0x12, 0xab, 0xff shows that the high
  // byte is the one kept.
  wide16.pixel = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{0x1234, 0xabcd, 0xff00, 0xffff}; };
  PngSpec grey1;
  grey1.color = 0;
  grey1.depth = 1;
  grey1.height = 32;
  // One-bit samples 0 and 1 must widen to 0 and 255, not stay 0 and 1.
  grey1.pixel = [](std::uint32_t x, std::uint32_t) { return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x % 2)}; };
  const auto sized = [](std::uint32_t w, std::uint32_t h) {
    PngSpec s;
    s.width = w;
    s.height = h;
    return encode_png(s);
  };
  const std::string good = sized(64, 64);
  // The good image with another size declared in its header (CRC fixed).
  const auto declared = [&](std::uint32_t w, std::uint32_t h) {
    // Bytes 0 to 7 are the signature and 8 to 11 the chunk length. The 17 bytes from 12 are the
    // type, "IHDR", and 13 bytes of data, whose first eight are width and height.
    std::string ihdr_body = good.substr(12, 17);
    std::string sizes;
    testing::put32(sizes, w);
    testing::put32(sizes, h);
    ihdr_body.replace(4, 8, sizes);
    std::string out = good.substr(0, 12) + ihdr_body;
    // A PNG chunk's CRC covers type and data but not the length. Without a matching one the
    // decoder would fail on the checksum and the declared size would go untested. The old CRC ends
    // at byte 32, so the rest is taken from 33.
    testing::put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr_body.data()), 17)));
    return out + good.substr(33);
  };
  // The IEND chunk takes 12 of the 30 bytes, so the cut reaches into the chunk before it.
  std::string truncated = good.substr(0, good.size() - 30);
  std::string huge_chunk = good.substr(0, 33);  // signature and IHDR
  // The length is within the format's maximum of 2^31 - 1, so it is not refused as malformed; only
  // 64 bytes follow it.
  testing::put32(huge_chunk, 0x7ffffff0u);
  huge_chunk += "tEXt";
  huge_chunk += std::string(64, 'a');

  struct Case {
    const char* what;
    std::string bytes;
    std::string code;
    std::string detail;
  };
  // The two oversized headers end differently: a width of 2,000,000 is over libpng's own default
  // limit of 1,000,000 and fails inside the decoder, while 100,000 by 100,000 passes that and is
  // refused by the skin's size rule. The last case has a good signature, so it is the byte cap
  // that stops it.
  const std::vector<Case> cases = {
      {"seven bytes", std::string("\x89PNG\r\n\x1a", 7), "skin_not_png", ""},
      {"a JPEG", "\xff\xd8\xff\xe0" + std::string(100, 'j'), "skin_not_png", ""},
      {"64x64", good, "ok", ""},
      {"64x32", sized(64, 32), "ok", ""},
      {"64x48", sized(64, 48), "skin_wrong_size", ""},
      {"128x128", sized(128, 128), "skin_wrong_size", ""},
      {"a side over a million", declared(2'000'000, 64), "skin_invalid", ""},
      {"a huge declared size", declared(100'000, 100'000), "skin_wrong_size", ""},
      {"truncated", truncated, "skin_invalid", ""},
      {"a huge declared chunk", huge_chunk, "skin_invalid", ""},
      {"palette with transparency", encode_png(palette), "ok", ""},
      {"interlaced", encode_png(interlaced), "ok", ""},
      {"16-bit", encode_png(wide16), "ok", ""},
      {"1-bit grey", encode_png(grey1), "ok", ""},
      {"over the cap", good + std::string(1'048'577 - good.size(), '\0'), "skin_invalid", "1048577 bytes"},
  };
  for (const auto& c : cases) {
    auto r = check_png(c.bytes);
    EXPECT_EQ(code_of(r), c.code) << c.what << ": " << (r ? "" : r.error().to_string());
    // An empty `detail` means that the case doesn't check it.
    if (!c.detail.empty()) {
      EXPECT_EQ(core::error_detail(r.error()), c.detail) << c.what;
    }
  }
  // A file of exactly the cap is decoded (extra bytes after IEND are ignored).
  EXPECT_EQ(code_of(check_png(good + std::string(1'048'576 - good.size(), '\0'))), "ok");
  EXPECT_EQ(core::error_user_message(check_png(sized(128, 128)).error()),
            "A skin must be 64\u00d764 or 64\u00d732 pixels. This image is 128\u00d7128.");

  auto p = check_png(encode_png(palette));
  EXPECT_EQ(std::vector<std::uint8_t>(p->rgba.begin(), p->rgba.begin() + 8),
            (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 255, 0, 255}));
  auto il = check_png(encode_png(interlaced));
  // Offset of a pixel in 64-wide RGBA: (13, 29) starts at (29 * 64 + 13) * 4 = 7,476.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &il->rgba[(y * 64 + x) * 4]; };
  EXPECT_EQ(at(13, 29)[0], 13);
  EXPECT_EQ(at(13, 29)[1], 29);
  auto w = check_png(encode_png(wide16));
  EXPECT_EQ(std::vector<std::uint8_t>(w->rgba.begin(), w->rgba.begin() + 4), (std::vector<std::uint8_t>{0x12, 0xab, 0xff, 0xff}));
  auto g = check_png(encode_png(grey1));
  EXPECT_EQ(g->height, 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(g->rgba.begin(), g->rgba.begin() + 8), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(LooksSlim, Table) {
  const auto image = [](std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> f, std::uint32_t h = 64) {
    SkinImage img;
    img.width = 64;
    img.height = h;
    img.rgba.resize(64 * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        const auto p = f(x, y);
        std::copy(p.begin(), p.end(), img.rgba.begin() + (y * 64 + x) * 4);
      }
    return img;
  };
  const auto solid = [](std::array<std::uint8_t, 4> c) { return [c](std::uint32_t, std::uint32_t) { return c; }; };
  // Fully transparent, which would be slim at 64 high, yet a 32-high skin is refused before a
  // pixel is looked at.
  EXPECT_FALSE(looks_slim(image([](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{1, 2, 3, 0}; }, 32)));
  // (55, 31) is the last pixel of the area that starts at (54, 20) and is 2 by 12, so this also
  // guards the loop bounds. One transparent pixel is enough.
  EXPECT_TRUE(looks_slim(image([](std::uint32_t x, std::uint32_t y) {
    return x == 55 && y == 31 ? std::array<std::uint8_t, 4>{9, 9, 9, 0} : std::array<std::uint8_t, 4>{9, 9, 9, 255};
  })));
  EXPECT_TRUE(looks_slim(image(solid({0, 0, 0, 255}))));
  EXPECT_TRUE(looks_slim(image(solid({255, 255, 255, 255}))));
  // The areas are two wide, so each of their rows holds one white and one black pixel, and neither
  // colour fills them.
  EXPECT_FALSE(looks_slim(image([](std::uint32_t x, std::uint32_t) {
    return x % 2 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
  })));
}

TEST(SkinTexts, NamesIdsAndModels) {
  struct NameCase {
    std::string in, out;
  };
  // The 60 letters are cut to the limit of 48.
  for (const auto& c : std::vector<NameCase>{{"  my   cool\tskin ", "my cool skin"}, {"", "Skin"}, {"   ", "Skin"},
                                             {std::string(60, 'a'), std::string(48, 'a')},
                                             {"\u00e9\u00e9 x", "\u00e9\u00e9 x"}})
    EXPECT_EQ(clean_skin_name(c.in), c.out) << c.in;
  // Would fail if the limit counted bytes, since each é takes two in UTF-8.
  EXPECT_EQ(clean_skin_name(std::string(40, 'b') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
            std::string(40, 'b') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  const std::filesystem::path dir = "/lib";
  EXPECT_EQ(skin_file_name(dir, ""), dir / "_invalid.png");
  EXPECT_EQ(skin_file_name(dir, "../x"), dir / "_invalid.png");
  EXPECT_EQ(skin_file_name(dir, "a b"), dir / "_invalid.png");
  EXPECT_EQ(skin_file_name(dir, "ABCDEF0123456789"), dir / "ABCDEF0123456789.png");
  // The first eight bytes of the well-known SHA-256 of "abc".
  EXPECT_EQ(skin_id("abc"), "ba7816bf8f01cfea");
  for (const char* yes : {"slim", "SLIM", "Slim"}) EXPECT_TRUE(is_slim(yes)) << yes;
  // The match ignores case but trims nothing, so a trailing space is enough to miss.
  for (const char* no : {"", "slim ", "slimm", "classic"}) EXPECT_FALSE(is_slim(no)) << no;
}

}  // namespace
}  // namespace varu::auth::skins

namespace varu::auth::skins {
namespace {

// A compressed ancillary chunk whose text inflates to `inflated` bytes.
std::string bomb_chunk(const char* type, std::string_view keyword, std::size_t inflated) {
  const std::string zeros(inflated, '\0');
  // compressBound gives the room for the worst case. compress2 then stores the real length in
  // `size`, and the buffer is cut to it.
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uLong>(zeros.size()), 9);
  z.resize(size);
  std::string out;
  // zTXt and iCCP share this layout: keyword, a zero terminator, a zero byte for the deflate
  // method, then the zlib stream.
  testing::chunk(out, type, std::string(keyword) + '\0' + '\0' + z);
  return out;
}

TEST(CheckPng, DecoderAllocationsAreCountedAgainstTheLimit) {
  const std::string good = encode_png(PngSpec{});
  const auto decode = [](const std::string& bytes, std::size_t limit) {
    varu_png_result out{};
    const int status = varu_png_decode_skin(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limit, &out);
    std::free(out.rgba);
    return std::pair{status, out.peak};
  };
  // The measured peak also serves as a yardstick: half of it is used next as a limit that must be
  // too small.
  const auto [ok, peak] = decode(good, kDecodeLimit);
  EXPECT_EQ(ok, VARU_PNG_OK);
  EXPECT_GT(peak, 0u);  // the decoder allocates through the counting functions
  // The same image under a limit below what the decoder needs fails.
  EXPECT_EQ(decode(good, peak / 2).first, VARU_PNG_DECODE_ERROR);

  // Text and colour-profile chunks that inflate to 16 MiB: a skin still
  // decodes, and the decoder never holds more than the limit.
  const std::string bombed = good.substr(0, 33) + bomb_chunk("zTXt", "Comment", 16u << 20) +
                             bomb_chunk("iCCP", "icc", 16u << 20) + good.substr(33);
  // Each chunk would inflate to 16,777,216 bytes, four times the limit, so decoding can succeed
  // only if they are dropped. They sit at byte 33, right after the header, so the decoder meets
  // them before the pixels.
  const auto [bombed_ok, bombed_peak] = decode(bombed, kDecodeLimit);
  EXPECT_EQ(bombed_ok, VARU_PNG_OK);
  EXPECT_LE(bombed_peak, kDecodeLimit);
  auto image = check_png(bombed);
  ASSERT_TRUE(image) << image.error().to_string();
  // Dropping the chunks must not change the pixels.
  EXPECT_EQ(image->rgba, check_png(good)->rgba);
}

}  // namespace
}  // namespace varu::auth::skins
