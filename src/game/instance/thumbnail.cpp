#include "game/instance/thumbnail.h"

#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace varu::game {

namespace {

constexpr std::size_t kReadBuffer = 8192;

struct Source {
  int fd;
  std::uint8_t buf[kReadBuffer];
  std::size_t len = 0, pos = 0;
  bool failed = false;
};

void read_data(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  while (n > 0) {
    if (src->pos == src->len) {
      ssize_t got;
      do got = ::read(src->fd, src->buf, sizeof src->buf);
      while (got < 0 && errno == EINTR);
      if (got <= 0) {
        src->failed = true;
        png_error(png, "unexpected end of file");
      }
      src->len = static_cast<std::size_t>(got);
      src->pos = 0;
    }
    const std::size_t take = std::min(n, src->len - src->pos);
    std::copy_n(src->buf + src->pos, take, out);
    src->pos += take;
    out += take;
    n -= take;
  }
}

void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}

// The per-pixel sums of the box filter.
struct Accumulator {
  std::uint32_t W, H, w, h;
  std::vector<std::uint32_t> column;  // source column -> thumbnail column
  std::vector<std::uint32_t> sums;    // r, g, b, count per thumbnail pixel

  Accumulator(std::uint32_t W_, std::uint32_t H_, std::uint32_t w_, std::uint32_t h_)
      : W(W_), H(H_), w(w_), h(h_), column(W_), sums(static_cast<std::size_t>(w_) * h_ * 4, 0) {
    for (std::uint32_t x = 0; x < W; ++x)
      column[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * w / W);
  }

  void add_row(std::uint64_t y, const std::uint8_t* row, std::uint32_t channels, std::size_t pixels) {
    const std::uint32_t ty = static_cast<std::uint32_t>(std::min<std::uint64_t>(y * h / H, h - 1));
    const std::size_t take = std::max<std::size_t>(1, std::min<std::size_t>(W, pixels));
    std::uint32_t* line = sums.data() + static_cast<std::size_t>(ty) * w * 4;
    for (std::size_t x = 0; x < take; ++x) {
      const std::uint8_t* p = row + x * channels;
      std::uint32_t* s = line + static_cast<std::size_t>(column[x]) * 4;
      if (channels <= 2) {
        s[0] += p[0];
        s[1] += p[0];
        s[2] += p[0];
      } else {
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
      }
      s[3] += 1;
    }
  }

  std::vector<std::uint8_t> rgb() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) {
      const std::uint32_t* s = sums.data() + i * 4;
      const std::uint32_t count = s[3] == 0 ? 1 : s[3];
      for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<std::uint8_t>(s[c] / count);
    }
    return out;
  }
};

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Everything that allocates in the decode is a member here, so a longjmp out
// of libpng never skips a destructor.
struct Decode {
  PngRead r;
  Source src{};
  std::unique_ptr<Accumulator> acc;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> whole;
  std::vector<png_bytep> rows;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::min(width, kThumbnailWidth);
  const std::uint64_t h = (static_cast<std::uint64_t>(height) * w + width / 2) / width;
  return {w, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, h))};
}

std::optional<std::string> encode_thumbnail_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int r = tjCompress2(tj, rgb, static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &out, &size,
                            TJSAMP_420, 80, 0);
  std::optional<std::string> jpeg;
  if (r == 0 && out) jpeg = std::string(reinterpret_cast<const char*>(out), size);
  if (out) tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

std::optional<std::string> png_thumbnail_from_fd(int fd) {
  auto d = std::make_unique<Decode>();
  d->src.fd = fd;
  d->r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!d->r.png) return std::nullopt;
  d->r.info = png_create_info_struct(d->r.png);
  if (!d->r.info) return std::nullopt;
  png_structp png = d->r.png;
  png_infop info = d->r.info;
  if (setjmp(png_jmpbuf(png))) return std::nullopt;

  png_set_read_fn(png, &d->src, read_data);
  png_set_user_limits(png, 1u << 24, 1u << 24);
  png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
  png_read_info(png, info);
  png_uint_32 W = 0, H = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &W, &H, &depth, &color, &interlace, nullptr, nullptr);
  if (W == 0 || H == 0) return std::nullopt;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);
  const std::uint32_t channels = png_get_channels(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  if (channels < 1 || channels > 4 || png_get_bit_depth(png, info) != 8 || rowbytes < std::size_t{W} * channels)
    return std::nullopt;

  const auto [w, h] = thumbnail_size(W, H);
  if (h > 65535) return std::nullopt;  // the JPEG can't hold it; spare the sums
  const std::uint64_t sums_bytes = std::uint64_t{w} * h * 16 + std::uint64_t{W} * 4;
  if (sums_bytes > kThumbnailDecodeCap) return std::nullopt;
  d->acc = std::make_unique<Accumulator>(W, H, w, h);

  if (passes == 1) {
    d->row.resize(rowbytes);
    for (std::uint64_t y = 0; y < H; ++y) {
      png_read_row(png, d->row.data(), nullptr);
      d->acc->add_row(y, d->row.data(), channels, rowbytes / channels);
    }
  } else {
    const std::uint64_t whole = std::uint64_t{rowbytes} * H;
    if (whole + sums_bytes > kThumbnailDecodeCap) return std::nullopt;
    d->whole.resize(static_cast<std::size_t>(whole));
    d->rows.resize(H);
    for (std::uint64_t y = 0; y < H; ++y) d->rows[y] = d->whole.data() + y * rowbytes;
    png_read_image(png, d->rows.data());
    for (std::uint64_t y = 0; y < H; ++y) d->acc->add_row(y, d->rows[y], channels, rowbytes / channels);
  }
  png_read_end(png, nullptr);
  const auto rgb = d->acc->rgb();
  return encode_thumbnail_jpeg(rgb.data(), w, h);
}

}  // namespace varu::game
