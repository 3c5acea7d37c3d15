// Percent coding of URL text (RFC 3986) and its form flavour
// (application/x-www-form-urlencoded, where a space is "+").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::base {

// `text` as one path segment: unreserved characters and "+" stay, every
// other byte becomes "%XX" (upper-case hex).
std::string percent_encode_segment(std::string_view text);

// `text` as a query component: only ASCII letters, digits and "-._~" stay,
// every other byte becomes "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// `text` with each "%XX" replaced by its byte; nothing when a "%" isn't
// followed by two hex digits. "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);

// The marks that form coding keeps for Java's URL encoder and for RFC 3986's
// unreserved set; the WHATWG form serializer (browsers, Node's
// URLSearchParams) keeps Java's.
inline constexpr std::string_view kJavaFormMarks = "*-._";
inline constexpr std::string_view kWhatwgFormMarks = kJavaFormMarks;
inline constexpr std::string_view kUnreservedMarks = "-._~";

// Form coding: ASCII letters, digits and the bytes of `kept` stay, a space
// becomes "+", every other byte "%XX" (upper-case hex). Which marks stay
// differs between peers (`kJavaFormMarks`, `kUnreservedMarks`), so the
// caller names them.
std::string form_encode(std::string_view text, std::string_view kept);

// `text` with "+" as a space and each "%XX" as its byte; nothing when a "%"
// isn't followed by two hex digits. The bytes are not checked as UTF-8.
std::optional<std::string> form_decode(std::string_view text);
// The same as browsers read a form's query (the WHATWG URL Standard): a "%"
// without two hex digits after it stays as it is, so it never fails.
std::string form_decode_lenient(std::string_view text);

}  // namespace varu::base
