/*
 * Takes URLs apart with libcurl's URL API. `parsed` makes the handle that `parse_url_parts` and
 * `normalized_url` read through `part`, and `is_https_url` judges the parsed parts, so a text that
 * curl refuses gives an error, or false from the https test.
 */
#include "core/util/url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace varu::core {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the URL, empty when the URL doesn't have it.
std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  // The string belongs to curl's allocator, so it is copied first and freed with `curl_free`.
  curl_free(out);
  return s;
}

// The URL parsed by curl, any scheme allowed.
TextResult<UrlHandle> parsed(const std::string& text) {
  UrlHandle h(curl_url(), &curl_url_cleanup);
  if (!h) return std::unexpected("out of memory");
  // `c_str` hands curl a C string, which would end at the first NUL and leave the rest of the text
  // unchecked.
  if (text.find('\0') != std::string::npos) return std::unexpected("a NUL byte in the URL");
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  return h;
}

}  // namespace

TextResult<UrlParts> parse_url_parts(std::string_view text) {
  const std::string owned(text);
  auto h = VARU_TRY(parsed(owned));
  UrlParts p;
  p.scheme = base::lower_ascii(part(h.get(), CURLUPART_SCHEME));
  p.user = part(h.get(), CURLUPART_USER);
  p.password = part(h.get(), CURLUPART_PASSWORD);
  p.host = base::lower_ascii(part(h.get(), CURLUPART_HOST));
  char* port = nullptr;
  // Asked for directly rather than through `part`, to leave `port` unset when there is none: with
  // https, 443 gives no port and 8443 gives "8443".
  if (curl_url_get(h.get(), CURLUPART_PORT, &port, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    p.port = std::string(port);
    curl_free(port);
  }
  p.path = part(h.get(), CURLUPART_PATH);
  // The parser drops an empty query or fragment; the raw text still shows it.
  p.query_or_fragment = owned.find_first_of("?#") != std::string::npos;
  return p;
}

TextResult<std::string> normalized_url(std::string_view text) {
  auto h = VARU_TRY(parsed(std::string(text)));
  return part(h.get(), CURLUPART_URL);
}

bool is_https_url(std::string_view text) {
  const auto parts = parse_url_parts(text);
  return parts && parts->scheme == "https" && !parts->host.empty() && parts->user.empty();
}

}  // namespace varu::core
