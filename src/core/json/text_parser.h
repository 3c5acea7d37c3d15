// The single-pass reader of JSON text behind `Document::parse`: it writes
// the events of one value straight onto a tape, with the line starts that
// let errors name their line and column. Internal to core/json: readers
// call `Document::parse`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/read_error.h"
#include "core/json/tape.h"

namespace varu::core::json::internal {

// Parses `text`, one JSON value with white space around it, onto the empty
// `tape`; nesting deeper than `max_depth` is refused. Returns the error, at
// its line and column, when the text is anything else (a byte order mark,
// trailing data, a document of 4 GiB or more included). Never throws.
std::optional<ReadError> parse_text(Tape& tape, std::string_view text, std::size_t max_depth);

}  // namespace varu::core::json::internal
