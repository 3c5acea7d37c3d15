// The front end embedded in the executable: every file of the built page,
// zlib-compressed. The build generates the definition of `web_bundle` into
// the executable; a build without the front end has none, and the launcher
// then serves no page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varu::app {

struct WebFile {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view mime;
  std::size_t size;        // uncompressed
  std::span<const std::uint8_t> compressed;
};

// Weak: absent when the executable was built without the front end.
[[gnu::weak]] std::span<const WebFile> web_bundle();

}  // namespace varu::app
