// Where a JSON reader stopped and why: the error value every reader of
// core/json answers with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::core::json {

// 1-based line and column (in bytes) of the byte where reading stopped.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// A reader error: the reader's message, where reading stopped (text input
// only) and the member it concerns. `text()` is the message with " at line {}
// column {}" appended when there is a position: the form user messages and
// `Json` errors carry. The member path ("env[2].name", filled in by the
// record and list readers as the error travels up) is for logs: `detail()`.
struct ReadError {
  // What went wrong: text that isn't JSON, text that ends inside the value,
  // or a well-formed value that doesn't fit the record (the default).
  enum class Category { Syntax, Eof, Data };

  std::string message;
  std::optional<Position> position;
  std::string member;  // empty: the value read itself
  Category category = Category::Data;

  std::string text() const;
  // `text()` followed by " (at `{member}`)" when the member is known.
  std::string detail() const;
  // The error as the system's `Json` error for the named document.
  CoreError to_core(std::string_view context) const;
  // The kind of error and its position only ("not JSON at line 2 column
  // 7"), for documents that hold secrets: the message may quote a value, a
  // key or a name from the document, and none may reach a log or an error.
  std::string text_without_content() const;
  CoreError to_core_without_content(std::string_view context) const;
  // Puts `key` (a member) or `index` (an element) in front of the member path.
  ReadError& in_member(std::string_view key);
  ReadError& in_element(std::size_t index);
  // Moves the member path into the message (" (at `{member}`)"), so that
  // `text()` and the `Json` error say where: for readers of large outside
  // documents, whose users need to find the bad value.
  ReadError& member_in_message();
  bool operator==(const ReadError&) const = default;
};

}  // namespace varu::core::json
