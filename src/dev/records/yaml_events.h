// YAML text as a stream of events (libyaml's parser), with the bounds every
// reader of outside YAML needs: nesting at most 128 collections deep, each
// alias naming a node complete before it, at most 1,000,000 values in a
// document with its aliases expanded, and at most 16 MiB of text copied
// through aliases in a document. The reader never recurses and never
// builds the aliases' copies itself; it counts what they would cost, so a
// builder that copies them can trust the counts.
//
// The text is read as UTF-8 whatever it starts with; a byte sequence that
// isn't UTF-8 is a syntax fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varu::dev {

inline constexpr std::size_t kMaxYamlDepth = 128;
// The converted tree of one document stops at this many values (keys
// included): nested aliases would otherwise make a small text a tree too
// large for memory.
inline constexpr std::size_t kMaxYamlValues = 1'000'000;
// The most text all aliases of one document may copy: the manifest file's
// own bound.
inline constexpr std::size_t kMaxYamlAliasBytes = 16u << 20;

struct YamlMark {
  std::size_t byte = 0;    // offset in the text
  std::uint32_t line = 0;  // from 0
  std::uint32_t column = 0;  // in characters, from 0
};

enum class YamlEventKind {
  DocumentStart,
  DocumentEnd,
  Scalar,
  Alias,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
  StreamEnd,
};

// Views stay valid until the next call of `YamlEvents::next`.
struct YamlEvent {
  YamlEventKind kind = YamlEventKind::StreamEnd;
  YamlMark mark;
  // The anchor a node sets, or the anchor an alias names; empty for none.
  std::string_view anchor;
  // A node's resolved tag ("tag:yaml.org,2002:int", "!", "!custom"); empty
  // when none was written.
  std::string_view tag;
  std::string_view value;  // a scalar's text
  bool plain = false;      // a plain scalar (not quoted, not a block)
  // A numbering of a document's anchored nodes, in the order they start;
  // an alias carries the number of the node it names.
  std::size_t anchor_number = 0;
};

struct YamlFault {
  enum class Kind {
    Syntax,     // the text isn't YAML this reader takes
    Expansion,  // its aliases (or its values) pass a bound
  };
  Kind kind = Kind::Syntax;
  std::string problem;  // the reader's words
  YamlMark mark;
};

class YamlEvents {
 public:
  // The text must outlive the reader.
  explicit YamlEvents(std::string_view text);
  ~YamlEvents();
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;

  // The next event; after the stream's end, or once a fault was given, the
  // same answer again.
  std::variant<YamlEvent, YamlFault> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "{problem} at byte {} line {} column {}": the byte from 0, the line and
// column from 1.
std::string yaml_fault_detail(const YamlFault& fault);

}  // namespace varu::dev
