#include "core/log.h"

#include <cstdio>

namespace varu::core::log {

// Minimal sink until the configurable logger lands: INFO and above to stderr.
bool enabled(Level level, std::string_view) { return level >= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) {
  static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "%s %.*s: %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace varu::core::log
