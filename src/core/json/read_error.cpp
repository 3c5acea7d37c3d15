/*
 * Renders reader errors as text and builds their member path. The path grows from the inside out:
 * as an error travels up, each key or index is put in front of what is already there. `text()`
 * leaves the path out unless `member_in_message` has moved it into the message.
 */
#include "core/json/read_error.h"

#include <fmt/format.h>

namespace varu::core::json {

std::string ReadError::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string ReadError::detail() const {
  if (member.empty()) return text();
  return fmt::format("{} (at `{}`)", text(), member);
}

ReadError& ReadError::in_member(std::string_view key) {
  if (member.empty()) {
    member = key;
  } else if (member.front() == '[') {
    // An index follows its key without a dot: `env` in front of `[2].name` gives `env[2].name`.
    member = fmt::format("{}{}", key, member);
  } else {
    member = fmt::format("{}.{}", key, member);
  }
  return *this;
}

ReadError& ReadError::in_element(std::size_t index) {
  // Index 2 gives `[2]` on an empty path, `[2][0]` in front of `[0]` and `[2].name` in front of
  // `name`.
  member = member.empty() || member.front() == '[' ? fmt::format("[{}]{}", index, member)
                                                    : fmt::format("[{}].{}", index, member);
  return *this;
}

ReadError& ReadError::member_in_message() {
  if (!member.empty()) {
    message += fmt::format(" (at `{}`)", member);
    // Cleared so that `detail()` doesn't add the path a second time.
    member.clear();
  }
  return *this;
}

CoreError ReadError::to_core(std::string_view context) const { return CoreError::json(std::string(context), text()); }

std::string ReadError::text_without_content() const {
  std::string_view kind = category == Category::Syntax ? "not JSON"
                          : category == Category::Eof  ? "ends before its value does"
                                                       : "a value that doesn't fit the record";
  if (!position) return std::string(kind);
  return fmt::format("{} at line {} column {}", kind, position->line, position->column);
}

CoreError ReadError::to_core_without_content(std::string_view context) const {
  return CoreError::json(std::string(context), text_without_content());
}

}  // namespace varu::core::json
