// The class of an HTTP status code, for callers that ask only whether a
// reply succeeded.
#pragma once

#include <cstdint>

namespace varu::core {

// A 2xx status: the request was received, understood and accepted.
constexpr bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace varu::core
