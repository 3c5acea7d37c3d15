/*
 * Recognizes four image formats by their first bytes alone; the rest isn't decoded.
 */
#include "content/util/image_sniff.h"

namespace varu::content {

bool looks_like_icon_image(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.starts_with("\x89PNG\r\n\x1a\n"sv)) return true;
  if (b.starts_with("\xFF\xD8\xFF"sv)) return true;
  if (b.starts_with("GIF87a"sv) || b.starts_with("GIF89a"sv)) return true;
  // Bytes 4 to 7 hold a size that varies, so they are skipped.
  return b.size() >= 12 && b.starts_with("RIFF"sv) && b.substr(8, 4) == "WEBP"sv;
}

}  // namespace varu::content
