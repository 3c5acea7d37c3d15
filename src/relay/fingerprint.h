// The relay's certificate pin: a SHA-256 fingerprint as the user writes it
// (64 hex digits in either case, colons and white space anywhere), and the
// check of the certificate the relay presents against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varu::relay {

using Fingerprint = std::array<std::uint8_t, 32>;

// The 32 bytes, or none when the text isn't a fingerprint.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

// 64 lowercase hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The pin: a fingerprint as 64 lowercase hex digits.
std::string pin_text(const Fingerprint& fingerprint);

inline constexpr std::string_view kNotPinned = "the relay's certificate isn't the pinned one";

// Accepts exactly the end-entity certificate (its DER as presented) whose
// SHA-256 is the pin; nothing else of the chain, the name or the dates is
// looked at. Gives the refusal's text otherwise.
std::optional<std::string> pinned_cert_verify(std::string_view end_entity_der, std::string_view pin);

}  // namespace varu::relay
