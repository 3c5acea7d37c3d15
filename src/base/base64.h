// Standard base64 (RFC 4648 section 4) in its strict form: the padded
// alphabet only, canonical padding, zero unused bits, no white space.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varu::base {

// Decodes `text`, or gives nothing when it is not strict standard base64.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Encodes bytes as padded standard base64.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace varu::base
