// The number in an HTTP Retry-After header of the delay-seconds form: white
// space (space, tab) around it, one optional "+", then ASCII digits that
// fit 64 bits. Nothing for anything else: a byte other than a tab or visible
// ASCII, a "-", a fraction, an HTTP date, an empty value. Each user keeps
// its own default and bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varu::core {

std::optional<std::uint64_t> retry_after_delay_seconds(std::string_view value);

}  // namespace varu::core
