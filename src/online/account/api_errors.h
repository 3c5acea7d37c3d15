// Failed replies of the account API as coded user errors: the service's
// error object, the masked detail line and the mapping to `varu_` codes.
// Pure functions of the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace varu::online {

// One reply of the account API, read whole.
struct ApiReply {
  std::uint16_t status = 0;
  std::string url;   // the address as the sender was given it
  std::string body;  // as received: may be empty or not UTF-8
};

// The service's error object; the default stands for a body that said
// nothing usable.
struct ApiErrorBody {
  std::string error;
  std::optional<std::uint64_t> tries_left;
  std::optional<std::uint32_t> retry_after;
  bool operator==(const ApiErrorBody&) const = default;
};

// The error object of a body: {"error", "tries_left", "retry_after"} in any
// order (other keys skipped) or an array of them in that order. Any fault
// (not JSON, a repeated key, a wrong type, a count out of range, trailing
// data) gives the default, nothing partly read. Never fails.
ApiErrorBody read_api_error_body(std::string_view body);

// "HTTP {status} from {url}: {body}", the body decoded lossily, its white
// space runs collapsed to one space, secrets masked, cut after 300
// characters with "…".
std::string http_error_detail(const ApiReply& reply);

// The `Area` error of a failed reply: by the service's error string first,
// else "varu_busy" for 429 and "varu_api_error" for the rest; no params.
core::CoreError varu_api_error(const ApiReply& reply);

// The errors of the online account that aren't a reply's.
core::CoreError varu_unavailable_error();
core::CoreError varu_signed_out_error(std::string detail);

}  // namespace varu::online
