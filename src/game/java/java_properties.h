// What a Java executable tells about itself: the property listing it prints
// on its error stream for `-XshowSettings:properties -version`, read into a
// JavaProbe, and the small path and architecture rules around Java programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varu::game::java {

struct JavaProbe {
  std::uint32_t major = 0;
  std::string version;
  std::optional<std::string> vendor;
  std::string arch;
  std::optional<std::uint32_t> bits;
  std::optional<std::string> home;
  bool operator==(const JavaProbe&) const = default;
};

// Reads the property lines (exactly four leading blanks, "name = value");
// later lines win; nothing without a readable `java.specification.version`.
std::optional<JavaProbe> parse_java_properties(std::string_view text);

// x64/amd64/x86_64 -> x86_64, aarch64/arm64 -> arm64, x86/i386..i686 -> x86,
// another value holding "86" -> x86 with 32 bits; anything else unchanged.
std::string normalize_java_arch(std::string_view os_arch, std::optional<std::uint32_t> bits);

// A final component "javaw.exe" (any ASCII case) becomes "java.exe".
std::filesystem::path console_java_path(const std::filesystem::path& java);

}  // namespace varu::game::java
