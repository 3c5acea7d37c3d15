/*
 * Turns a PNG into a small JPEG by averaging source pixels as rows are decoded.
 * png_thumbnail_from_fd first tries fast_png_thumbnail, which works on the file in memory; on
 * NotMine it goes back to the starting offset and decodes again with libpng. Both ways feed
 * restored rows to an Accumulator, whose averaged pixels go to encode_thumbnail_jpeg. A descriptor
 * that can't seek skips the fast attempt, since there would be no way back.
 */
#include "game/instance/thumbnail.h"

#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace varu::game {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// The state of the buffered reader behind libpng: the bytes of `buf` from `pos` up to `len` have
// been read from `fd` but not handed out yet.
struct Source {
  int fd;
  std::uint8_t buf[kReadBuffer];
  std::size_t len = 0, pos = 0;
  bool failed = false;
};

// libpng's read callback must deliver all `n` bytes or not return. It refills the buffer as often
// as needed, and both end of file and a read error leave through png_error. As it reads ahead in
// blocks, the descriptor's offset may end up past the PNG.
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

// libpng requires that an error handler doesn't return; this one jumps to the setjmp in
// png_thumbnail_from_fd.
void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
// Being empty, it keeps libpng's default handler from printing warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

// The per-pixel sums of the box filter.
struct Accumulator {
  // The source is W by H pixels, the thumbnail w by h.
  std::uint32_t W, H, w, h;
  std::vector<std::uint32_t> column;  // source column -> thumbnail column
  std::vector<std::uint32_t> sums;    // r, g, b, count per thumbnail pixel

  Accumulator(std::uint32_t W_, std::uint32_t H_, std::uint32_t w_, std::uint32_t h_)
      : W(W_), H(H_), w(w_), h(h_), column(W_), sums(static_cast<std::size_t>(w_) * h_ * 4, 0) {
    // Column x goes to x * w / W, rounded down: from 1920 to 480, columns 0 to 3 land in 0 and 4
    // to 7 in 1. The product can pass 32 bits for wide images, hence the cast.
    for (std::uint32_t x = 0; x < W; ++x)
      column[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * w / W);
  }

  void add_row(std::uint64_t y, const std::uint8_t* row, std::uint32_t channels, std::size_t pixels) {
    // Rows are mapped the same way: from 1080 to 270, row 4 goes to thumbnail row 1.
    const std::uint32_t ty = static_cast<std::uint32_t>(std::min<std::uint64_t>(y * h / H, h - 1));
    const std::size_t take = std::max<std::size_t>(1, std::min<std::size_t>(W, pixels));
    std::uint32_t* line = sums.data() + static_cast<std::size_t>(ty) * w * 4;
    for (std::size_t x = 0; x < take; ++x) {
      const std::uint8_t* p = row + x * channels;
      std::uint32_t* s = line + static_cast<std::size_t>(column[x]) * 4;
      // One or two channels mean gray, whose value fills all three colours. Alpha is ignored in
      // either branch, so a transparent pixel counts with its stored colour.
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
      // A pixel that received nothing is divided by 1 and comes out black. The average rounds
      // down: 10, 11 and 11 give 32 / 3 = 10.
      const std::uint32_t count = s[3] == 0 ? 1 : s[3];
      for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<std::uint8_t>(s[c] / count);
    }
    return out;
  }
};

// Frees libpng's structs on each way out, including a return before `info` exists.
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

// ---- the common PNG, read without libpng ----

// Most screenshots are 8-bit, not interlaced, gray or RGB with or without
// alpha. Those are read here whole: the chunks checked by their CRCs, the
// image data inflated in one call by libdeflate (far faster than zlib's
// streaming inflate), the rows unfiltered and summed. Anything else, and
// any file this reader isn't sure of, goes to libpng.

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Picks the neighbour nearest to left + above - corner, with ties going to left, then above, as
// the PNG format demands. For 10, 20 and 12 the estimate is 18, the distances are 8, 2 and 6, and
// the result is 20. The sums are ints because the estimate can leave the byte range.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter in place; `prev` is the row above (unfiltered) or
// null for the first row. False for an unknown filter.
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      // The first pixel has no left neighbour, so it stays as it is. The loop must run forwards,
      // as each byte builds on one already restored; sums wrap at 256, so 200 + 100 gives 44.
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      // Without a row above, this filter adds zero, so the row is already right.
      if (prev)
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0, up = prev ? prev[i] : 0;
        // left + up is summed wider than a byte, so 255 and 255 average to 255 instead of
        // wrapping.
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t left = i >= bpp ? row[i - bpp] : 0, up = prev ? prev[i] : 0;
        const std::uint8_t corner = prev && i >= bpp ? prev[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up, corner));
      }
      return true;
    default:
      return false;
  }
}

struct Deflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Deflater() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// A buffer left uninitialised: each is filled whole before it is read.
struct Bytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  explicit Bytes(std::size_t n) : data(new std::uint8_t[n]), size(n) {}
};

// The whole rest of the file from `fd`, or nothing when it is larger than
// `limit` or can't be read.
std::optional<Bytes> read_rest(int fd, std::uint64_t limit) {
  struct stat st {};
  // The buffer is sized from st_size, which means something here only for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // An offset past the end would make the difference negative, and huge once cast.
  if (at < 0 || at > st.st_size || static_cast<std::uint64_t>(st.st_size - at) > limit) return std::nullopt;
  Bytes out(static_cast<std::size_t>(st.st_size - at));
  std::size_t got = 0;
  while (got < out.size) {
    const ssize_t n = ::read(fd, out.data.get() + got, out.size - got);
    if (n < 0 && errno == EINTR) continue;
    // Reading 0 bytes here means the file shrank after fstat; a partly filled buffer is never
    // returned.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// NotMine sends the caller on to libpng, while Failed ends the attempt with no thumbnail.
enum class Fast { Done, Failed, NotMine };

// The thumbnail of a common PNG into `jpeg`; NotMine for a PNG (or file)
// this reader leaves to libpng.
Fast fast_png_thumbnail(int fd, std::optional<std::string>& jpeg) {
  // The compressed file may take a quarter of the cap, 64 MiB; a larger one is left to libpng,
  // which reads it in small blocks.
  auto file = read_rest(fd, kThumbnailDecodeCap / 4);
  if (!file) return Fast::NotMine;
  std::uint8_t* p = file->data.get();
  const std::size_t n = file->size;
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Eight signature bytes plus a 25-byte IHDR chunk (length, type, 13 data bytes, CRC) must be
  // there, which keeps the fixed offsets below, up to p[28], inside the buffer.
  if (n < 8 + 25 || std::memcmp(p, kSignature, 8) != 0 || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0)
    return Fast::NotMine;
  const std::uint32_t W = be32(p + 16), H = be32(p + 20);
  const std::uint8_t depth = p[24], color = p[25], interlace = p[28];
  std::uint32_t channels = 0;
  switch (color) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return Fast::NotMine;  // palette, or not a colour type at all
  }
  // p[26] and p[27] are the compression and filter methods, for which PNG defines only 0. The side
  // limit is the same one given to libpng.
  if (depth != 8 || interlace != 0 || p[26] != 0 || p[27] != 0 || W == 0 || H == 0 || W > (1u << 24) || H > (1u << 24))
    return Fast::NotMine;

  // The image data, its chunks' CRCs checked as libpng checks them, moved
  // together in place at the front of the file's buffer (each chunk's data
  // lies past what is moved before it).
  std::size_t idat = 0;
  bool ended = false;
  // `at` stands on a chunk's length field. Besides its data a chunk has 12 bytes (length, type,
  // CRC), so the loop condition also keeps n - at - 12 from wrapping.
  for (std::size_t at = 8; at + 12 <= n;) {
    const std::uint32_t length = be32(p + at);
    if (length > n - at - 12) return Fast::NotMine;
    const std::uint8_t* type = p + at + 4;
    // PNG marks an optional chunk by a lower-case first letter, which is bit 0x20. Such chunks are
    // stepped over without checking their CRC.
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && be32(p + at + 8 + length) != libdeflate_crc32(0, type, length + 4)) return Fast::NotMine;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      // Source and target can overlap, so memcpy wouldn't do. The first move overwrites the
      // signature and header, whose values have been taken out above.
      std::memmove(p + idat, p + at + 8, length);
      idat += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    } else if (critical && std::memcmp(type, "IHDR", 4) != 0) return Fast::NotMine;  // PLTE or unknown
    at += 12 + length;
  }
  if (!ended || idat == 0) return Fast::NotMine;

  const auto [w, h] = thumbnail_size(W, H);
  if (h > 65535) return Fast::Failed;
  const std::size_t stride = std::size_t{W} * channels;
  // Each row carries one filter byte ahead of its pixels: 1920 by 1080 in RGB needs 5761 * 1080 =
  // 6,221,880 bytes.
  const std::uint64_t raw_bytes = std::uint64_t{stride + 1} * H;
  // Four 32-bit sums per thumbnail pixel, plus one 32-bit entry per source column.
  const std::uint64_t sums_bytes = std::uint64_t{w} * h * 16 + std::uint64_t{W} * 4;
  if (raw_bytes + sums_bytes + n > kThumbnailDecodeCap) return Fast::NotMine;
  Bytes raw(static_cast<std::size_t>(raw_bytes));
  Deflater inflater;
  if (!inflater.d) return Fast::NotMine;
  std::size_t out_bytes = 0;
  // The output must fill `raw` exactly. That also guarantees that no uninitialised byte is read as
  // a pixel.
  if (libdeflate_zlib_decompress(inflater.d, p, idat, raw.data.get(), raw.size, &out_bytes) != LIBDEFLATE_SUCCESS ||
      out_bytes != raw.size)
    return Fast::NotMine;
  // The compressed bytes are no longer needed; `p` must not be used from here on.
  file.reset();

  Accumulator acc(W, H, w, h);
  const std::uint8_t* prev = nullptr;
  for (std::uint64_t y = 0; y < H; ++y) {
    std::uint8_t* line = raw.data.get() + y * (stride + 1);
    if (!unfilter(line[0], line + 1, prev, stride, channels)) return Fast::Failed;
    acc.add_row(y, line + 1, channels, W);
    // Filters 2 to 4 need the row above in restored form, so rows go top to bottom and are
    // restored in place.
    prev = line + 1;
  }
  const auto rgb = acc.rgb();
  jpeg = encode_thumbnail_jpeg(rgb.data(), w, h);
  return Fast::Done;
}

}  // namespace

// Never enlarges, and rounds the height to nearest: 1920 by 1080 gives (518,400 + 960) / 1920 =
// 270. A 10000 by 5 strip would come to 0 and is raised to 1. `width` must not be 0, as it is the
// divisor.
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
  // `out` starts as null, so TurboJPEG allocates the buffer and tjFree has to release it, even
  // after a failure. The pitch of 0 means tightly packed rows.
  const int r = tjCompress2(tj, rgb, static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &out, &size,
                            TJSAMP_420, 80, 0);
  std::optional<std::string> jpeg;
  if (r == 0 && out) jpeg = std::string(reinterpret_cast<const char*>(out), size);
  if (out) tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

std::optional<std::string> png_thumbnail_from_fd(int fd) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start >= 0) {
    std::optional<std::string> jpeg;
    const Fast fast = fast_png_thumbnail(fd, jpeg);
    if (fast == Fast::Done) return jpeg;
    if (fast == Fast::Failed) return std::nullopt;
    // The fast reader has moved the offset, and libpng must start from the same byte.
    if (::lseek(fd, start, SEEK_SET) != start) return std::nullopt;
  }
  auto d = std::make_unique<Decode>();
  d->src.fd = fd;
  d->r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!d->r.png) return std::nullopt;
  d->r.info = png_create_info_struct(d->r.png);
  if (!d->r.info) return std::nullopt;
  png_structp png = d->r.png;
  png_infop info = d->r.info;
  // A libpng error from here on returns to this point a second time and leaves with no thumbnail.
  // `d` isn't reassigned after this line, so it is still valid then and frees the buffers.
  if (setjmp(png_jmpbuf(png))) return std::nullopt;

  png_set_read_fn(png, &d->src, read_data);
  png_set_user_limits(png, 1u << 24, 1u << 24);
  png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
  png_read_info(png, info);
  png_uint_32 W = 0, H = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &W, &H, &depth, &color, &interlace, nullptr, nullptr);
  if (W == 0 || H == 0) return std::nullopt;
  // These conversions bring palette, low-depth and 16-bit images to 8 bits a channel, the only
  // form add_row understands.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
  // Must follow the conversions, or the channel count and row size read next would describe the
  // rows before them.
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
    // An interlaced image's rows are complete only after the last pass, so all of them are held,
    // and their size joins the sums under the cap.
    const std::uint64_t whole = std::uint64_t{rowbytes} * H;
    if (whole + sums_bytes > kThumbnailDecodeCap) return std::nullopt;
    d->whole.resize(static_cast<std::size_t>(whole));
    d->rows.resize(H);
    // png_read_image takes one pointer per row; all point into a single block, `rowbytes` apart.
    for (std::uint64_t y = 0; y < H; ++y) d->rows[y] = d->whole.data() + y * rowbytes;
    png_read_image(png, d->rows.data());
    for (std::uint64_t y = 0; y < H; ++y) d->acc->add_row(y, d->rows[y], channels, rowbytes / channels);
  }
  // Reads on to the end of the PNG, so an error after the pixels also means no thumbnail.
  png_read_end(png, nullptr);
  // This vector is a plain local, which works because no libpng call that could jump past its
  // destructor follows.
  const auto rgb = d->acc->rgb();
  return encode_thumbnail_jpeg(rgb.data(), w, h);
}

}  // namespace varu::game
