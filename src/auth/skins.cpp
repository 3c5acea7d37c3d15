/*
 * Turns the bytes of a skin into the facts the library stores: a decoded image, a guess at the arm
 * model, an id, a file name and a tidy display name. check_png is the gate, and looks_slim relies
 * on the 64-wide RGBA layout it yields. The functions share no state, so they need no lock and no
 * order beyond that.
 */
#include "auth/skins.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "auth/skin_png.h"
#include "auth/text.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"

namespace varu::auth::skins {

namespace {

constexpr std::string_view kInvalid = "This PNG couldn't be read as a skin.";

core::CoreError invalid(std::string detail) {
  return core::CoreError::area("skin_invalid", std::string(kInvalid), {}, std::move(detail));
}

}  // namespace

core::CoreError too_large(std::uint64_t size) { return invalid(fmt::format("{} bytes", size)); }

core::Result<SkinImage> check_png(std::string_view bytes) {
  static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // The length is tested first so that memcmp doesn't read past a short input. The signature comes
  // before the cap, so a huge JPEG is reported as not a PNG, not as too large.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return core::fail(core::CoreError::area("skin_not_png", "This file isn't a PNG image. Skins are PNG files."));
  if (bytes.size() > kMaxSkinBytes) return core::fail(too_large(bytes.size()));
  varu_png_result out{};
  const int status = varu_png_decode_skin(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                          kDecodeLimit, &out);
  // Takes ownership before the switch, so that each return below frees the C buffer.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(out.rgba, &std::free);
  switch (status) {
    case VARU_PNG_OK: break;
    case VARU_PNG_WRONG_SIZE:
      return core::fail(core::CoreError::area(
          "skin_wrong_size",
          fmt::format("A skin must be 64\u00d764 or 64\u00d732 pixels. This image is {}\u00d7{}.", out.width, out.height)));
    case VARU_PNG_PALETTE_LEFT: return core::fail(invalid("palette left unexpanded"));
    case VARU_PNG_BAD_LAYOUT: return core::fail(invalid("unexpected pixel layout"));
    default: return core::fail(invalid(out.error));
  }
  SkinImage image;
  image.width = out.width;
  image.height = out.height;
  image.rgba.assign(out.rgba, out.rgba + out.rgba_size);
  return image;
}

// Slim when the 64 pixels of the four areas hold at least one that isn't fully opaque, or when
// they are all black or all white. Expects 64-wide RGBA: the last pixel read is (47, 63), at byte
// (63 * 64 + 47) * 4 = 16,316 of 16,384.
bool looks_slim(const SkinImage& image) {
  if (image.height < 64) return false;
  struct Area {
    std::uint32_t x, y, w, h;
  };
  static constexpr Area kAreas[] = {{50, 16, 2, 4}, {54, 20, 2, 12}, {42, 48, 2, 4}, {46, 52, 2, 12}};
  bool all_black = true, all_white = true;
  for (const auto& a : kAreas)
    for (std::uint32_t y = a.y; y < a.y + a.h; ++y)
      for (std::uint32_t x = a.x; x < a.x + a.w; ++x) {
        const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        if (p[3] != 255) return true;
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 0)) all_black = false;
        if (!(p[0] == 255 && p[1] == 255 && p[2] == 255)) all_white = false;
      }
  // A mix of black and white clears both flags and so isn't slim.
  return all_black || all_white;
}

bool is_slim(std::string_view text) {
  return base::equal_ignoring_ascii_case(text, "slim");
}

std::string skin_id(std::string_view png) {
  const auto digest = core::sha256_of_bytes(png);
  std::string out;
  // Eight digest bytes give 16 hex digits: "abc" becomes ba7816bf8f01cfea. The same picture
  // encoded differently gets another id.
  for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// An id such as "../x" can't lead out of the folder: with a character that isn't a hex digit, or
// with none at all, it maps to _invalid.png, a name no accepted id can produce.
std::filesystem::path skin_file_name(const std::filesystem::path& folder, std::string_view id) {
  bool ok = !id.empty();
  for (const char c : id)
    if (!base::is_hex_digit(c)) ok = false;
  return folder / (std::string(ok ? id : "_invalid") + ".png");
}

std::string clean_skin_name(std::string_view name) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  // The limit counts characters, not bytes: 40 letters and ten é give 40 letters and eight é, 56
  // bytes in all.
  while (pos < name.size() && count < 48) {
    const auto step = core::utf8_decode_at(name, pos);
    const std::string_view piece = name.substr(pos, step.length);
    pos += step.length;
    if (step.ok && core::security::unicode_space(step.code_point)) {
      // A run of spaces is only remembered, and written as one when a further character follows.
      // Leading and trailing runs therefore vanish.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      ++count;
      pending_space = false;
      if (count >= 48) break;
    }
    if (step.ok)
      out.append(piece);
    else
      out += "\uFFFD";
    ++count;
  }
  return out.empty() ? "Skin" : out;
}

}  // namespace varu::auth::skins
