// Outside text (a version asked for or named by a peer) as one URL path
// segment, so it can never reach another resource.
#pragma once

#include <string>
#include <string_view>

#include "base/percent.h"

namespace varu::dev::sources {

// `text` percent-encoded as a component ("/", "?", "%", "#" and the like
// become "%XX"); a bare "." or ".." also has its dots encoded, since HTTP
// clients resolve those as dot segments.
inline std::string url_segment(std::string_view text) {
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  return base::percent_encode_component(text);
}

}  // namespace varu::dev::sources
