// The parsed form behind `Document` and `Value`: a flat list of events, one
// per scalar, key, and container start and end, with the texts in one
// buffer. Internal to core/json: readers use the views of document.h, which
// keeps the small accessors of those views inline over this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::core::json {

struct Position;

namespace internal {

enum class Ev : std::uint8_t { Null, Bool, Int, Uint, Float, String, Key, BeginObject, EndObject, BeginArray, EndArray };

// Offsets and counts are 32 bits (documents are refused from 4 GiB up) and
// each kind keeps only what it needs, so an event is 16 bytes: large
// documents make hundreds of thousands, and writing them is much of a parse.
using Index = std::uint32_t;
constexpr std::size_t kMaxDocument = std::numeric_limits<Index>::max() - 1;
inline Index index_of(std::size_t v) { return static_cast<Index>(v); }

struct Event {
  Ev kind = Ev::Null;
  bool b = false;  // Bool
  Index at = 0;    // bytes consumed when the token ended (text input only)
  union {
    std::int64_t i = 0;  // Int
    std::uint64_t u;     // Uint
    double f;            // Float
    // String, Key: the decoded text, `text_size` bytes of Tape::strings from
    // `text_at` (one buffer for all, so texts cost no allocation each).
    struct {
      Index text_at;
      Index text_size;
    };
    // BeginObject, BeginArray: the index of the matching End event, and the
    // number of elements or members.
    struct {
      Index match;
      Index count;
    };
  };
};
static_assert(sizeof(Event) == 16);

// A Begin event of `count` members or elements, its End not yet known.
inline Event begin_event(Ev kind, std::size_t count) {
  Event e{.kind = kind};
  e.count = index_of(count);
  return e;
}

struct Tape {
  std::vector<Event> events;
  std::string strings;
  std::vector<std::size_t> line_starts;  // byte offset of each line; empty unless from text
  bool from_text = false;

  std::string_view text(const Event& e) const { return std::string_view(strings.data() + e.text_at, e.text_size); }
  std::string_view text(std::size_t i) const { return text(events[i]); }
  // Points the event at `size` bytes of `strings` from `at`.
  void set_text_at(Event& e, std::size_t at, std::size_t size) {
    e.text_at = index_of(at);
    e.text_size = index_of(size);
  }
  // Appends a text and points the event at it.
  void set_text(Event& e, std::string_view t) {
    e.text_at = index_of(strings.size());
    e.text_size = index_of(t.size());
    strings.append(t);
  }

  // Index of the event after the value that starts at `i`.
  std::size_t next(std::size_t i) const {
    const Event& e = events[i];
    return (e.kind == Ev::BeginObject || e.kind == Ev::BeginArray) ? e.match + 1 : i + 1;
  }

  // Line and column of the byte before offset `at`; none unless from text.
  std::optional<Position> position(std::size_t at) const;
};

}  // namespace internal

}  // namespace varu::core::json
