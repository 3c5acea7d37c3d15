/*
 * Keeps the sources of each directive in a sorted map and flattens them into one header string.
 * The list and hash overloads go through the single-source add, which drops repeats, and each
 * returns the object so that calls chain.
 */
#include "desktop/csp.h"

#include <algorithm>

namespace varu::desktop {

ContentSecurityPolicy& ContentSecurityPolicy::add(std::string_view directive, std::string_view source) {
  auto& list = directives_[std::string(directive)];
  if (std::find(list.begin(), list.end(), source) == list.end()) list.emplace_back(source);
  return *this;
}

ContentSecurityPolicy& ContentSecurityPolicy::add(std::string_view directive,
                                                  std::initializer_list<std::string_view> sources) {
  // Creates the entry even when `sources` is empty, so the directive is still written, as a bare
  // name.
  directives_[std::string(directive)];
  for (auto s : sources) add(directive, s);
  return *this;
}

ContentSecurityPolicy& ContentSecurityPolicy::add_inline_hashes(const std::vector<std::string>& script_hashes,
                                                                const std::vector<std::string>& style_hashes) {
  for (const auto& h : script_hashes) add("script-src", "'" + h + "'");
  for (const auto& h : style_hashes) add("style-src", "'" + h + "'");
  return *this;
}

std::string ContentSecurityPolicy::header() const {
  std::string out;
  for (const auto& [name, sources] : directives_) {
    // The separator goes before every directive but the first, so the value has no trailing "; ".
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace varu::desktop
