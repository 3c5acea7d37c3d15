// A content security policy built directive by directive and written as the
// header value the app scheme sends with every page resource. Directives are
// written in name order; sources in the order they were added, without
// repeats.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varu::desktop {

class ContentSecurityPolicy {
 public:
  ContentSecurityPolicy& add(std::string_view directive, std::initializer_list<std::string_view> sources);
  ContentSecurityPolicy& add(std::string_view directive, std::string_view source);
  // The hashes ("sha256-…") of the page's inline scripts and styles, quoted
  // and added to `script-src` and `style-src`.
  ContentSecurityPolicy& add_inline_hashes(const std::vector<std::string>& script_hashes,
                                           const std::vector<std::string>& style_hashes);

  std::string header() const;
  bool empty() const { return directives_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> directives_;
};

}  // namespace varu::desktop
