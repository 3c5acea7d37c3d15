/*
 * Turns libyaml's parser events into YamlEvent values one at a time and tallies what a document's
 * aliases would cost if they were copied. `State::next` holds each libyaml event until the
 * following call, because the views it returns point into that event's memory. A finished node
 * adds its cost to the collection around it and stores it under its anchor, so an alias can charge
 * its full expanded size without walking the node again. The tallies and anchors start over at
 * each document start, while the first fault is kept and ends the reading.
 */
#include "dev/records/yaml_events.h"

#include <fmt/format.h>
#include <yaml.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varu::dev {

namespace {

std::string_view view(const yaml_char_t* s) {
  // libyaml leaves an absent anchor or tag null; the callers test for it with empty().
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// What a node costs once its aliases are expanded: its values (keys
// included) and the bytes of its scalars.
struct Cost {
  std::size_t values = 0;
  std::size_t bytes = 0;
  void add(const Cost& other) {
    values += other.values;
    bytes += other.bytes;
  }
};

}  // namespace

struct YamlEvents::State {
  explicit State(std::string_view whole) : text(whole) {
    // A byte order mark is no character of the first line: positions
    // count from after it.
    if (text.starts_with("\xEF\xBB\xBF")) {
      // The mark goes before libyaml sees the text, so libyaml's indexes count from the byte after
      // it; `skipped` is added back to every byte offset reported.
      text.remove_prefix(3);
      skipped = 3;
    }
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A byte order mark doesn't switch it to UTF-16: the readers take UTF-8.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  }
  ~State() {
    if (has_event) yaml_event_delete(&event);
    yaml_parser_delete(&parser);
  }

  struct Open {
    std::string anchor;
    std::size_t number = 0;
    Cost cost;
  };
  struct Anchored {
    std::size_t number = 0;
    Cost cost;
  };

  // libyaml counts characters; the byte offset is found from the text.
  YamlMark mark_of(const yaml_mark_t& m) {
    YamlMark out{.line = static_cast<std::uint32_t>(m.line), .column = static_cast<std::uint32_t>(m.column)};
    // Marks mostly move forward, so the count resumes where the last one stopped and a whole text
    // costs one walk. A mark that lies further back starts the count over.
    if (m.index < counted_chars) {
      counted_chars = 0;
      counted_bytes = 0;
    }
    while (counted_chars < m.index && counted_bytes < text.size()) {
      ++counted_bytes;
      // Bytes of the form 10xxxxxx continue a character: "é" (C3 A9) moves counted_bytes by two
      // and counted_chars by one.
      while (counted_bytes < text.size() && (static_cast<unsigned char>(text[counted_bytes]) & 0xC0) == 0x80)
        ++counted_bytes;
      ++counted_chars;
    }
    out.byte = skipped + counted_bytes;
    return out;
  }

  // The position of a byte the text's decoding stopped at.
  YamlMark mark_at_byte(std::size_t byte) {
    YamlMark out{.byte = skipped + byte};
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
      const char c = text[i];
      // A lone "\r" ends a line, but in "\r\n" only the "\n" does. The "\r" of such a pair raises
      // the column for a moment, and the "\n" then resets it.
      if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
        ++out.line;
        out.column = 0;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++out.column;
      }
    }
    return out;
  }

  YamlFault fail(YamlFault::Kind kind, std::string problem, const YamlMark& mark) {
    // Keeping the fault is what makes `next` repeat it instead of calling the parser again after
    // an error.
    fault = YamlFault{.kind = kind, .problem = std::move(problem), .mark = mark};
    return *fault;
  }

  YamlFault parser_fault() {
    // libyaml sets neither problem text nor problem mark when memory runs out, so the parser's
    // current position is used.
    if (parser.error == YAML_MEMORY_ERROR)
      return fail(YamlFault::Kind::Syntax, "the reader ran out of memory", mark_of(parser.mark));
    std::string problem = parser.problem != nullptr ? parser.problem : "the text couldn't be read";
    // A reader error comes with a byte offset and no mark, since the bytes there couldn't be
    // decoded to characters.
    if (parser.error == YAML_READER_ERROR)
      return fail(YamlFault::Kind::Syntax, std::move(problem), mark_at_byte(parser.problem_offset));
    if (parser.context != nullptr)
      problem += fmt::format(" ({} that starts at line {} column {})", parser.context, parser.context_mark.line + 1,
                             parser.context_mark.column + 1);
    return fail(YamlFault::Kind::Syntax, std::move(problem), mark_of(parser.problem_mark));
  }

  // Adds a finished node to the open collection (or the document) and
  // keeps its cost under its anchor.
  void finished(std::string_view anchor, std::size_t number, const Cost& cost) {
    // The parent must be the last open collection here, so a closing collection is popped before
    // this call.
    if (!open.empty()) open.back().cost.add(cost);
    // A repeated anchor replaces the earlier entry, so a later alias names the newest finished
    // node.
    if (!anchor.empty()) anchors[std::string(anchor)] = Anchored{.number = number, .cost = cost};
  }

  std::optional<YamlFault> count_value(const YamlMark& mark) {
    // Counted before the comparison: the 1,000,000th value passes and the next one fails.
    if (++values > kMaxYamlValues)
      return fail(YamlFault::Kind::Expansion, "it holds more than 1,000,000 values", mark);
    return std::nullopt;
  }

  std::variant<YamlEvent, YamlFault> next() {
    if (fault) return *fault;
    if (ended) return YamlEvent{};
    while (true) {
      // Releasing the previous event here, and no earlier, is what keeps its views valid until
      // this call. has_event is cleared before parsing so that a failed parse leaves nothing to
      // delete.
      if (has_event) yaml_event_delete(&event);
      has_event = false;
      if (!yaml_parser_parse(&parser, &event)) return parser_fault();
      has_event = true;
      if (event.type != YAML_STREAM_START_EVENT && event.type != YAML_NO_EVENT) break;
    }
    YamlEvent out;
    out.mark = mark_of(event.start_mark);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        ended = true;
        out.kind = YamlEventKind::StreamEnd;
        return out;
      case YAML_DOCUMENT_START_EVENT:
        // Anchors don't reach across documents, and the bounds hold for each document by itself.
        anchors.clear();
        open.clear();
        open_names.clear();
        values = 0;
        alias_bytes = 0;
        next_number = 0;
        out.kind = YamlEventKind::DocumentStart;
        return out;
      case YAML_DOCUMENT_END_EVENT: out.kind = YamlEventKind::DocumentEnd; return out;
      case YAML_SCALAR_EVENT: {
        const auto& s = event.data.scalar;
        out.kind = YamlEventKind::Scalar;
        out.anchor = view(s.anchor);
        out.tag = view(s.tag);
        // Built from the length, because an escape in a quoted scalar can put a zero byte inside
        // the text.
        out.value = std::string_view(reinterpret_cast<const char*>(s.value), s.length);
        out.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        // Numbers start at 1, which leaves 0 to mean a node without an anchor.
        if (!out.anchor.empty()) out.anchor_number = ++next_number;
        if (auto f = count_value(out.mark)) return *f;
        finished(out.anchor, out.anchor_number, Cost{.values = 1, .bytes = s.length});
        return out;
      }
      case YAML_ALIAS_EVENT: {
        out.kind = YamlEventKind::Alias;
        out.anchor = view(event.data.alias.anchor);
        // Looked up before `anchors`, which may still hold an older finished node of the same
        // name. In "b: &a [*a]" after "a: &a 1", the alias means the open list and not the 1.
        if (open_names.contains(std::string(out.anchor)))
          return fail(YamlFault::Kind::Syntax, fmt::format("the alias *{} is inside the node it names", out.anchor),
                      out.mark);
        const auto it = anchors.find(std::string(out.anchor));
        if (it == anchors.end())
          return fail(YamlFault::Kind::Syntax, fmt::format("the alias *{} names no anchor before it", out.anchor),
                      out.mark);
        const Cost cost = it->second.cost;
        out.anchor_number = it->second.number;
        // An alias is charged as if its node were written out. With &a [x, y] at 3 values and 2
        // bytes, [*a, *a] adds 1 + 3 + 3 values and 4 copied bytes.
        values += cost.values;
        alias_bytes += cost.bytes;
        if (values > kMaxYamlValues)
          return fail(YamlFault::Kind::Expansion, "its aliases expand past 1,000,000 values", out.mark);
        if (alias_bytes > kMaxYamlAliasBytes)
          return fail(YamlFault::Kind::Expansion, "its aliases copy more than 16 MiB", out.mark);
        // The enclosing collection takes on the expanded cost too, so an alias to that collection
        // multiplies it again. `finished` isn't used because an alias sets no anchor.
        if (!open.empty()) open.back().cost.add(cost);
        return out;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        out.kind = sequence ? YamlEventKind::SequenceStart : YamlEventKind::MappingStart;
        out.anchor = view(sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
        out.tag = view(sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
        // Checked before the push, so 128 collections may be open and the 129th is refused at its
        // start.
        if (open.size() == kMaxYamlDepth)
          return fail(YamlFault::Kind::Syntax,
                      fmt::format("its collections nest deeper than {} levels", kMaxYamlDepth), out.mark);
        if (!out.anchor.empty()) out.anchor_number = ++next_number;
        if (auto f = count_value(out.mark)) return *f;
        // A count and not a flag, because &a [&a [1], *a] opens the name twice: closing the inner
        // list leaves it at 1, and the alias is still refused.
        if (!out.anchor.empty()) ++open_names[std::string(out.anchor)];
        open.push_back(Open{.anchor = std::string(out.anchor), .number = out.anchor_number, .cost = Cost{.values = 1}});
        return out;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        out.kind = event.type == YAML_SEQUENCE_END_EVENT ? YamlEventKind::SequenceEnd : YamlEventKind::MappingEnd;
        if (!open.empty()) {
          // Moved out and popped first, so that `finished` adds the cost to the parent and not to
          // the collection itself.
          Open closed = std::move(open.back());
          open.pop_back();
          if (!closed.anchor.empty()) {
            const auto named = open_names.find(closed.anchor);
            if (--named->second == 0) open_names.erase(named);
          }
          finished(closed.anchor, closed.number, closed.cost);
        }
        return out;
      }
      default: return fail(YamlFault::Kind::Syntax, "the text couldn't be read", out.mark);
    }
  }

  std::string_view text;
  std::size_t skipped = 0;
  yaml_parser_t parser{};
  yaml_event_t event{};
  bool has_event = false;
  bool ended = false;
  std::optional<YamlFault> fault;
  std::vector<Open> open;
  std::unordered_map<std::string, Anchored> anchors;
  // The anchors of the open collections, each with how often it is open.
  std::unordered_map<std::string, std::size_t> open_names;
  std::size_t values = 0;
  // Only text repeated through aliases; the anchored original isn't in it.
  std::size_t alias_bytes = 0;
  std::size_t next_number = 0;
  std::size_t counted_chars = 0;
  std::size_t counted_bytes = 0;
};

YamlEvents::YamlEvents(std::string_view text) : state_(std::make_unique<State>(text)) {}

YamlEvents::~YamlEvents() = default;

std::variant<YamlEvent, YamlFault> YamlEvents::next() { return state_->next(); }

std::string yaml_fault_detail(const YamlFault& fault) {
  return fmt::format("{} at byte {} line {} column {}", fault.problem, fault.mark.byte, fault.mark.line + 1,
                     fault.mark.column + 1);
}

}  // namespace varu::dev
