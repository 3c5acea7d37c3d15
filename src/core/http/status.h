// The standard reason phrases of HTTP status codes ("Unauthorized" for 401),
// for messages that name a status the way people know it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varu::core {

// The registered reason phrase of `status`, or none for a code without one.
std::optional<std::string_view> http_reason_phrase(std::uint16_t status);

}  // namespace varu::core
