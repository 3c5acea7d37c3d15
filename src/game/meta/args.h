// Launch argument templates: filling "${name}" placeholders, and reconciling
// the initial and maximum heap options of a JVM argument list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game {

// Fills every "${name}" whose name the map holds; an unknown name stays as
// written (logged as a warning), an unclosed "${" stays, and values are not
// scanned again. Never fails.
std::string substitute_placeholders(std::string_view tmpl, const std::map<std::string, std::string>& values);

// A JVM memory size ("512m", "+4k", "2G", "1024") in bytes; nothing when the
// text is not one or the product overflows 64 bits.
std::optional<std::uint64_t> parse_jvm_size(std::string_view text);

// Lowers every "-Xms" option larger than the last "-Xmx" to that maximum,
// written as the "-Xmx" option writes it. Order and count never change.
void heap_args(std::vector<std::string>& args);

}  // namespace varu::game
