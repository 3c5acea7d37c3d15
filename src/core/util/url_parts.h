// An absolute URL taken apart for the host and path checks of the signed
// documents (libcurl's URL parser: scheme and host lowercased, dot segments
// of the path resolved, an explicit default port dropped).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::core {

struct UrlParts {
  std::string scheme;  // lowercase
  std::string user;
  std::string password;
  std::string host;                 // lowercase ASCII; empty when none
  std::optional<std::string> port;  // only a port other than the scheme's default
  std::string path;
  bool query_or_fragment = false;  // even an empty one ("?" or "#")
};

// Parses an absolute URL; the error is the parser's own text.
TextResult<UrlParts> parse_url_parts(std::string_view text);

// An absolute URL in the parser's normalised text form (scheme and host
// lowercased, dot segments resolved); the error is the parser's own text.
TextResult<std::string> normalized_url(std::string_view text);

// True for an absolute https URL with a host and no user name (a password
// alone doesn't count): the test for service addresses that come from
// outside.
bool is_https_url(std::string_view text);

}  // namespace varu::core
