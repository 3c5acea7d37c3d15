// What the launcher's loopback HTTP servers (the control endpoint, the dev
// host, the MCP server) share, whatever server library runs them: the gate
// every request passes before it is routed, the count that bounds a body,
// and the three answer forms.
//
// The gate keeps out web pages (an `Origin` whose host isn't exactly
// "localhost", "127.0.0.1" or "::1" is 403, even with the token) and local
// programs without the token ("Authorization: Bearer <token>", compared in
// constant time, else 401). It doesn't look at `Host`: the token and the
// origin are the defence, so a rebound name gains nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varu::online::local_http {

// The first value of a request header, its name matched without case.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// 0 to pass, else 403 (foreign origin) or 401 (token missing or wrong).
std::uint16_t check_local_origin(const HeaderLookup& header, std::string_view expected_token);

// Counts a body's frames against a limit: a frame longer than what is
// still allowed makes the body unreadable (a body of exactly the limit is
// read).
class BodyLimit {
 public:
  explicit BodyLimit(std::size_t limit) : left_(limit) {}
  // Appends the frame to `body`; false once the limit is passed.
  bool take(std::string& body, std::string_view frame);
  bool exceeded() const { return exceeded_; }

 private:
  std::size_t left_;
  bool exceeded_ = false;
};

struct Answer {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// The status alone, with `WWW-Authenticate: Bearer` for 401.
Answer status_answer(std::uint16_t status);
// 200, application/json, the value's compact text (objects in the value's
// own order; bytes that aren't UTF-8 as U+FFFD).
Answer json_response(const nlohmann::ordered_json& value);
// {"error": message} with the status; `WWW-Authenticate` for 401.
Answer json_error_response(std::uint16_t status, std::string_view message);

}  // namespace varu::online::local_http
