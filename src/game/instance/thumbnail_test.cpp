/*
 * Checks png_thumbnail_from_fd against PNG files made on the spot with libpng. One test writes the
 * same pixels twice, plain and interlaced, and wants equal thumbnails from both; the other breaks
 * a good file in three ways and wants no thumbnail. Both go through write_png, whose pixels depend
 * only on its arguments, and thumbnail_of, which opens the file and passes on the descriptor.
 */
#include "game/instance/thumbnail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Writes a W x H picture of gradients and noise with libpng in the given
// colour type, row filter and interlacing.
void write_png(const fs::path& path, int color, int filters, bool interlaced, std::uint32_t W, std::uint32_t H) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, W, H, 8, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // `filters` is a mask: with one flag each row uses that filter, with several libpng picks one
  // for each row.
  png_set_filter(png, 0, filters);
  png_write_info(png, info);
  const int channels = color == PNG_COLOR_TYPE_GRAY ? 1 : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : color == PNG_COLOR_TYPE_RGB ? 3 : 4;
  std::vector<std::uint8_t> image(std::size_t{W} * H * channels);
  // The seed is fixed, so two calls with the same size and colour type give the same pixels; the
  // comparison of plain and interlaced files rests on this.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1103515245 + 12345;
        // The top four bits add noise of 0 to 15 to the gradient, and the cast wraps at 256. For x
        // = 10, y = 2, c = 1 the gradient is 20 + 6 = 26, so the byte lies between 26 and 41.
        image[(std::size_t{y} * W + x) * channels + c] = static_cast<std::uint8_t>(x * (c + 1) + y * 3 + (noise >> 28));
      }
  std::vector<png_bytep> rows(H);
  for (std::uint32_t y = 0; y < H; ++y) rows[y] = image.data() + std::size_t{y} * W * channels;
  // Adam7 goes over the picture in several passes, so libpng is given all rows at once and makes
  // the passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

std::optional<std::string> thumbnail_of(const fs::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return png_thumbnail_from_fd(fd.get());
}

// The common PNGs are read without libpng; an interlaced file of the same
// pixels is read by libpng. Both must give the very same thumbnail.
TEST(PngThumbnail, CommonPngsGiveLibpngsThumbnail) {
  testing::TempDir dir;
  const struct {
    const char* name;
    int color;
    int filters;
  } cases[] = {
      {"gray, no filter", PNG_COLOR_TYPE_GRAY, PNG_FILTER_NONE},
      {"gray and alpha, sub", PNG_COLOR_TYPE_GRAY_ALPHA, PNG_FILTER_SUB},
      {"rgb, up", PNG_COLOR_TYPE_RGB, PNG_FILTER_UP},
      {"rgb, average", PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG},
      {"rgba, paeth", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH},
      {"rgb, every filter", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [W, H] : {std::pair<std::uint32_t, std::uint32_t>{997, 601}, {300, 7}}) {
      write_png(dir / "plain.png", c.color, c.filters, false, W, H);
      write_png(dir / "interlaced.png", c.color, c.filters, true, W, H);
      const auto plain = thumbnail_of(dir / "plain.png");
      const auto interlaced = thumbnail_of(dir / "interlaced.png");
      // Both must exist before they are dereferenced, and two failures must not pass as equal.
      ASSERT_TRUE(plain && interlaced);
      EXPECT_EQ(*plain, *interlaced);
    }
  }
}

TEST(PngThumbnail, DamagedFilesGiveNone) {
  testing::TempDir dir;
  write_png(dir / "good.png", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, false, 640, 360);
  const std::string good = testing::TempDir::read(dir / "good.png");
  // Shows that the undamaged file does give a thumbnail, so the failures below come from the
  // damage.
  ASSERT_TRUE(thumbnail_of(dir / "good.png"));
  const std::size_t idat = good.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a byte of the image data changed", [&] {
         std::string b = good;
         // The chunk's data starts 4 bytes after `idat`, so this is byte 36 of it. XOR with a
         // nonzero value is certain to change the byte.
         b[idat + 40] = static_cast<char>(b[idat + 40] ^ 0x55);
         return b;
       }()},
      {"cut in the image data", good.substr(0, idat + 200)},
      {"no end chunk", good.substr(0, good.size() - 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(thumbnail_of(dir.write("bad.png", c.bytes)));
  }
}

}  // namespace
}  // namespace varu::game
