/*
 * Turns a link's text into the sign-in's answer by checking length, scheme, host and path in turn,
 * then walking the query pair by pair.
 */
#include "online/account/sign_in_callback.h"

#include "base/percent.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

constexpr std::size_t kMaxCallbackBytes = 2048;

// Text that can't be form-decoded is kept as it came, and the UTF-8 repair runs in both cases.
std::string decoded(std::string_view raw) {
  auto d = base::form_decode(raw);
  return core::utf8_lossy(d ? *d : std::string(raw));
}

}  // namespace

std::optional<SignInCallback> parse_sign_in_callback(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.size() > kMaxCallbackBytes) return std::nullopt;
  auto url = core::parse_url_parts(trimmed);
  if (!url || url->scheme != "varu" || url->host != "auth") return std::nullopt;
  std::string_view path = url->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path != "/callback") return std::nullopt;

  SignInCallback out;
  const auto mark = trimmed.find('?');
  // A link without a query is still a callback, with all four values absent.
  if (mark == std::string_view::npos) return out;
  std::string_view query = trimmed.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The last pair has no "&" after it: for "code=c" the step would be 7 of 6 bytes, past the
    // end, hence the min.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const auto eq = pair.find('=');
    const std::string key = decoded(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
    std::optional<std::string>* slot = key == "code"                ? &out.code
                                       : key == "state"             ? &out.state
                                       : key == "error"             ? &out.error
                                       : key == "error_description" ? &out.error_description
                                                                    : nullptr;
    // Tests presence, not content, so "code=&code=x" keeps the empty first value.
    if (slot && !*slot) *slot = value;
  }
  return out;
}

}  // namespace varu::online
