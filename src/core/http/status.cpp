/*
 * Maps an HTTP status code to its standard phrase by binary search in a table fixed at compile
 * time. A code without an entry gives no phrase, so the caller decides what to show instead.
 */
#include "core/http/status.h"

#include <algorithm>
#include <array>
#include <utility>

namespace varu::core {

namespace {

// By code, ascending.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 62> kPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// The binary search relies on ascending codes, so an entry added out of place stops the build.
// Equal neighbours would still pass, and the look-up would then find the first of them.
static_assert(std::ranges::is_sorted(kPhrases, {}, &std::pair<std::uint16_t, std::string_view>::first));

}  // namespace

std::optional<std::string_view> http_reason_phrase(std::uint16_t status) {
  // Finds the first entry whose code is not below the status: 404 lands on its own entry, 306 on
  // the one for 307, and 600 past the end.
  const auto it = std::ranges::lower_bound(kPhrases, status, {}, &std::pair<std::uint16_t, std::string_view>::first);
  // The end is tested first because it can't be dereferenced; the second test turns down a near
  // miss such as 306.
  if (it == kPhrases.end() || it->first != status) return std::nullopt;
  // The view points at a string literal, so it stays valid for the whole run of the program.
  return it->second;
}

}  // namespace varu::core
