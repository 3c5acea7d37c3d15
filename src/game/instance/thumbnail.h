// Making a screenshot's thumbnail: a baseline JPEG (quality 80, 4:2:0) at
// most 480 pixels wide, scaled from a PNG by an integer box filter while
// the PNG is decoded row by row. An interlaced PNG can't be scaled as its
// rows arrive, so it is decoded whole first, under the same allocation cap
// as everything else. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varu::game {

// The decoder may allocate at most this much for one image (rows of an
// interlaced image included); larger images are served unchanged.
inline constexpr std::uint64_t kThumbnailDecodeCap = 256ull * 1024 * 1024;
inline constexpr std::uint32_t kThumbnailWidth = 480;

// w = min(W, 480), h = max(1, (H * w + W / 2) / W).
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// The JPEG thumbnail of the PNG read from `fd` (not closed, read from its
// current offset), or none when it can't be decoded, scaled or encoded.
std::optional<std::string> png_thumbnail_from_fd(int fd);

// An RGB image (3 bytes a pixel, rows top to bottom) as such a JPEG; none
// when the encoder refuses it (a side over 65535, for one).
std::optional<std::string> encode_thumbnail_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);

}  // namespace varu::game
