/*
 * Finds the code in a share link by taking off a known prefix and the link's tail, then having
 * `is_share_code` judge what is left.
 */
#include "online/share_code.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/ascii_affix.h"
#include "core/endpoints.h"
#include "core/util/utf8.h"

namespace varu::online {

bool is_share_code(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), base::is_ascii_alnum);
}

std::string share_page_prefix() { return core::Endpoints::process().base(core::Endpoint::MakerSite) + "/p/"; }

std::optional<std::string> share_code_from_link(std::string_view text, std::string_view page_prefix) {
  text = core::trim_unicode(text);
  if (text.size() > 512) return std::nullopt;
  constexpr std::string_view kDeepLink = "varu://share/";
  std::string_view rest;
  // Every text starts with an empty prefix, so without this test a bare code would pass as a link.
  if (!page_prefix.empty() && text.starts_with(page_prefix)) {
    rest = text.substr(page_prefix.size());
  } else if (base::starts_with_ignoring_ascii_case(text, kDeepLink)) {
    rest = text.substr(kDeepLink.size());
  } else {
    return std::nullopt;
  }
  // "Ab3dE5g7/?x=1" becomes "Ab3dE5g7/" here and loses its slash next; in the other order that
  // slash would stay.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!is_share_code(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> share_code_from_link(std::string_view text) {
  return share_code_from_link(text, share_page_prefix());
}

}  // namespace varu::online
