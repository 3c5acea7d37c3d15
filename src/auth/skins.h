// The picture side of skins: checking that bytes are a usable skin PNG and
// decoding them to RGBA, guessing the arm model from the pixels, reading it
// from text, the library id and file name of a skin, the cleaning of its
// display name and the data URL the front end shows it with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auth/records.h"
#include "core/error.h"

namespace varu::auth::skins {

// The largest skin file taken, in bytes; reads stop one byte past it.
inline constexpr std::size_t kMaxSkinBytes = 1'048'576;
// What the PNG decoder may allocate.
inline constexpr std::size_t kDecodeLimit = 4'194'304;

struct SkinImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

core::Result<SkinImage> check_png(std::string_view bytes);
bool looks_slim(const SkinImage& image);
bool is_slim(std::string_view text);
std::string skin_id(std::string_view png);
std::filesystem::path skin_file_name(const std::filesystem::path& folder, std::string_view id);
std::string clean_skin_name(std::string_view name);
// "skin_invalid" with "{} bytes".
core::CoreError too_large(std::uint64_t size);

}  // namespace varu::auth::skins
