// Reading a server-sent event stream as it arrives: chunks of the body go
// into a buffer, and every event they complete comes out with its name
// ("message" when it has none) and its data read as JSON (or, when the data
// isn't JSON, as a JSON string of the text). Comments (": ping"), "id:" and
// "retry:" lines are ignored; a line or event still open stays buffered for
// the next chunk.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct SseEvent {
  std::string name;
  nlohmann::ordered_json data;
  bool operator==(const SseEvent&) const = default;
};

// What a stream's reader keeps between chunks.
struct SseBuffer {
  std::string text;          // bytes of a line not yet ended
  std::string pending_name;  // of the event being read
  std::string pending_data;
  bool has_data = false;  // a data line came for the event being read
};

// Adds `chunk` to the buffer and returns the events it completes, in order.
std::vector<SseEvent> read_sse_event(SseBuffer& buffer, std::string_view chunk);

}  // namespace varu::dev
