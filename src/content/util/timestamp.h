// The lenient timestamp reader of the content side: publication dates of
// Modrinth, content and modpack records and other launchers' files come in
// RFC 3339 and in a few near forms, and an unreadable date is an unknown
// date, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/util/time.h"

namespace varu::content {

// Reads `text` as an RFC 3339 date-time, white space around it ignored.
// Besides the strict form it accepts an offset without its colon ("+0200"
// reads as "+02:00") and a text of at least ten bytes that names no zone at
// all (no trailing "Z", no "+", no "-" from byte 10 on), read as UTC.
// Anything else gives nothing.
std::optional<core::DateTime> parse_rfc3339(std::string_view text);

// The instant of `t` in nanoseconds since the Unix epoch (negative before
// it), for ordering dates with their full precision.
__int128 unix_ns_of(const core::DateTime& t);

}  // namespace varu::content
