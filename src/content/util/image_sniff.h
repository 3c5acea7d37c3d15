// Whether bytes from outside start like an image an instance icon may be:
// PNG, JPEG, GIF or WebP, told by their signatures (what a file claims to be
// by its name or its server's content type counts for nothing).
#pragma once

#include <string_view>

namespace varu::content {

bool looks_like_icon_image(std::string_view bytes);

}  // namespace varu::content
