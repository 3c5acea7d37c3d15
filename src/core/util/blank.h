// Whether a text says nothing: empty or white space only, by ASCII's idea
// of white space or by Unicode's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::core {

// Empty or only the C locale's white space (`base::kAsciiSpace`).
bool is_ascii_blank(std::string_view text);

// Empty or only Unicode white space (what `trim_unicode` takes off).
bool is_unicode_blank(std::string_view text);

// The text when present and not Unicode-blank, else nothing.
std::optional<std::string> unless_unicode_blank(std::optional<std::string> text);

}  // namespace varu::core
