/*
 * Trims the slashes by shrinking local views, then copies once; an empty `path` gives the base
 * ending in one slash.
 */
#include "core/util/url_join.h"

namespace varu::core {

std::string url_join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size());
  out.append(base).append("/").append(path);
  return out;
}

}  // namespace varu::core
