/*
 * Decides whether a call to the local HTTP server may go on, caps how much body it may send and
 * builds plain and JSON answers. check_local_origin gives 0 to let a call pass, or the refusal
 * status that status_answer or json_error_response can turn into an answer.
 */
#include "online/local_http/gate.h"

#include <nlohmann/json.hpp>

namespace varu::online::local_http {

namespace {

// Visible ASCII and tabs only.
bool readable(std::string_view v) {
  // Bytes above 0x7F are refused whether char is signed (they compare below 0x20) or unsigned
  // (above 0x7E).
  for (char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool local_origin(std::string_view origin) {
  if (!readable(origin)) return false;
  const auto sep = origin.find("://");
  // Browsers send the bare word "null" for an opaque origin; it has no "://" and is refused here.
  if (sep == std::string_view::npos) return false;
  std::string_view rest = origin.substr(sep + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find_first_of("/?"));
  std::string_view host;
  // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives "::1",
  // while "localhost:8080" is cut at its colon.
  if (rest.starts_with('[')) {
    rest.remove_prefix(1);
    host = rest.substr(0, rest.find(']'));
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Differences pile up without an early exit, so the loop's length doesn't show where the first
  // wrong byte is.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
  return diff == 0;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::uint16_t check_local_origin(const HeaderLookup& header, std::string_view expected_token) {
  // A call without an Origin header goes on to the token check; a foreign origin gets 403 even
  // with the right token.
  if (const auto origin = header("Origin"); origin && !local_origin(*origin)) return 403;
  const auto auth = header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!auth || !readable(*auth) || !auth->starts_with(kBearer)) return 401;
  if (!same_token(trim_blanks(auth->substr(kBearer.size())), expected_token)) return 401;
  return 0;
}

bool BodyLimit::take(std::string& body, std::string_view frame) {
  // One refusal is final. With 10 bytes left, a frame of 6 leaves 4 and a frame of 5 is refused; a
  // later frame of 3 would fit but is refused too, or the body would have a gap.
  if (exceeded_ || frame.size() > left_) {
    exceeded_ = true;
    return false;
  }
  left_ -= frame.size();
  body.append(frame);
  return true;
}

Answer status_answer(std::uint16_t status) {
  Answer a{.status = status};
  if (status == 401) a.headers.emplace_back("WWW-Authenticate", "Bearer");
  return a;
}

Answer json_response(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in a value becomes U+FFFD; the default handler would throw instead.
  return Answer{.status = 200,
                .headers = {{"Content-Type", "application/json"}},
                .body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Answer json_error_response(std::uint16_t status, std::string_view message) {
  Answer a = json_response(nlohmann::ordered_json{{"error", std::string(message)}});
  // json_response has set 200, so the status is replaced afterwards.
  a.status = status;
  if (status == 401) a.headers.emplace_back("WWW-Authenticate", "Bearer");
  return a;
}

}  // namespace varu::online::local_http
