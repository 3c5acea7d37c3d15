/*
 * Converts YAML text to a value tree by reading the same text twice through `YamlEvents`. The
 * first pass checks every document for syntax and bounds before a value is built, and collects the
 * numbers of the first document's nodes that aliases name. `Builder` then replays that document
 * onto a stack of open collections, types its scalars and keeps copies of just the named nodes.
 * Both passes must read the same text, since the anchor numbers of one are looked up in the other.
 */
#include "dev/records/yaml_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/hex_digit.h"
#include "dev/records/yaml_events.h"

namespace varu::dev {

namespace {

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kKeyNotText = "a key must be a string";
constexpr std::string_view kUnreadable = "a value couldn't be read";

bool all_of(std::string_view s, bool (*pred)(char)) {
  // No characters is no number: this is what keeps a bare "-" or "0x" text.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A key with nothing after its colon arrives as an empty plain scalar, so empty counts as null. A
// quoted empty string has its own path in `scalar_value` and stays text.
bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_of(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// A decimal integer with an optional sign: the signed value when it fits,
// an unsigned one above, a float beyond 64 bits.
std::optional<YamlValue> decimal_of(std::string_view s) {
  std::string_view digits = s;
  const bool negative = digits.starts_with('-');
  // from_chars takes no "+", and no "-" for an unsigned type, so the sign is cut off and applied
  // afterwards.
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  if (!all_of(digits, is_digit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative) {
      // 9223372036854775807 is the last value stored as signed; 18446744073709551615 still fits
      // the unsigned line below.
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue(static_cast<std::int64_t>(magnitude));
      return YamlValue(magnitude);
    }
    // One more than INT64_MAX is allowed because the negative range reaches one further.
    // Subtracting from 0 in unsigned arithmetic wraps to the right bits for -9223372036854775808
    // without a signed overflow.
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return YamlValue(static_cast<std::int64_t>(0 - magnitude));
    }
  }
  // Reached by digits too large for the integer types, such as -9223372036854775809. The copy
  // supplies the terminating zero that strtod needs and a view doesn't promise.
  return YamlValue(std::strtod(std::string(s).c_str(), nullptr));
}

// 0o17 and 0x1F; none when the digits don't fit 64 bits.
std::optional<YamlValue> based_of(std::string_view s) {
  int base = 0;
  // No sign is accepted in front of the prefix, so -0x1F stays text, and so does 0o8 with its
  // digit out of range.
  if (s.starts_with("0o") && all_of(s.substr(2), is_octal)) base = 8;
  if (s.starts_with("0x") && all_of(s.substr(2), base::is_hex_digit)) base = 16;
  if (base == 0) return std::nullopt;
  std::uint64_t v = 0;
  // Starts after the two prefix characters, which from_chars doesn't accept.
  auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue(static_cast<std::int64_t>(v));
  return YamlValue(v);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool float_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t before = 0, after = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++after;
  }
  // One digit on either side of the dot is enough: ".5" and "1." pass, "." and "-" don't.
  if (before == 0 && after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Characters left over, as in "1.2.3", make it no float.
  return i == s.size();
}

bool special_float(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
  // Compared with the sign still on, so "-.inf" is a special float and "-.nan" isn't.
  return s == ".nan" || s == ".NaN" || s == ".NAN";
}

// A finite float, or the text as written.
YamlValue float_or_text(std::string_view s) {
  const double d = std::strtod(std::string(s).c_str(), nullptr);
  // 1e400 has float syntax but overflows to infinity, so it comes back as the text "1e400".
  if (std::isfinite(d)) return YamlValue(d);
  return YamlValue(std::string(s));
}

// A plain scalar typed by the core schema.
YamlValue plain_scalar(const std::string& s) {
  if (is_null_text(s)) return YamlValue(nullptr);
  if (auto b = bool_of(s)) return YamlValue(*b);
  // Integers are tried before floats because "12" matches the float syntax as well and would
  // become 12.0.
  if (auto i = decimal_of(s)) return std::move(*i);
  if (auto i = based_of(s)) return std::move(*i);
  if (float_syntax(s)) return float_or_text(s);
  if (special_float(s)) return YamlValue(s);
  return YamlValue(s);
}

// A scalar with an explicit core tag: its text must fit the type.
std::optional<YamlValue> tagged_scalar(std::string_view tag, const std::string& s) {
  if (tag == kIntTag) {
    std::string_view digits = s;
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    if (!all_of(digits, is_digit)) return std::nullopt;
    return decimal_of(s);
  }
  if (tag == kFloatTag) {
    if (float_syntax(s)) return float_or_text(s);
    if (special_float(s)) return YamlValue(s);
    return std::nullopt;
  }
  if (tag == kBoolTag) {
    if (auto b = bool_of(s)) return YamlValue(*b);
    return std::nullopt;
  }
  if (s == "~" || s == "null") return YamlValue(nullptr);
  return std::nullopt;
}

bool core_tag(std::string_view tag) { return tag == kIntTag || tag == kFloatTag || tag == kBoolTag || tag == kNullTag; }

// A scalar event's value: a plain one without a tag typed by the core
// schema, one with a core tag checked against it, any other text.
std::optional<YamlValue> scalar_value(const YamlEvent& e) {
  const std::string text(e.value);
  // Without a tag the quoting decides: 1 is a number and '1' is text.
  if (e.tag.empty()) return e.plain ? plain_scalar(text) : YamlValue(text);
  // A core tag outweighs the quoting, so !!int "10" is the number 10.
  if (core_tag(e.tag)) {
    if (e.tag == kNullTag && text.empty()) return YamlValue(nullptr);
    return tagged_scalar(e.tag, text);
  }
  return YamlValue(text);  // quoted, block or another tag
}

core::CoreError fault_error(const YamlFault& fault, std::string_view file_name) {
  // A syntax fault, which includes nesting too deep, shows the reader's words in the detail alone;
  // an expansion fault also has them in the message.
  if (fault.kind == YamlFault::Kind::Syntax)
    return core::CoreError::area("dev_manifest_invalid", fmt::format("{} isn't valid YAML.", file_name), {},
                                 yaml_fault_detail(fault));
  return core::CoreError::area("dev_manifest_invalid", fmt::format("{} isn't valid: {}.", file_name, fault.problem),
                               {}, yaml_fault_detail(fault));
}

// Reads the whole text for its syntax and bounds, and gives the numbers of
// the first document's anchored nodes that an alias names: only those are
// kept for copying.
std::variant<std::set<std::size_t>, YamlFault> first_pass(std::string_view text, bool& has_document) {
  YamlEvents events(text);
  std::set<std::size_t> named;
  // The first document start raises this to 0, and it stays -1 for a text without documents.
  int document = -1;
  while (true) {
    auto next = events.next();
    if (auto* fault = std::get_if<YamlFault>(&next)) return std::move(*fault);
    const YamlEvent& e = std::get<YamlEvent>(next);
    if (e.kind == YamlEventKind::StreamEnd) break;
    if (e.kind == YamlEventKind::DocumentStart) ++document;
    // Numbers start over in each document, so an alias in a later one could otherwise mark an
    // unrelated node of the first.
    if (e.kind == YamlEventKind::Alias && document == 0) named.insert(e.anchor_number);
  }
  has_document = document >= 0;
  return named;
}

// Builds the first document's tree from its events, without recursion.
class Builder {
 public:
  Builder(std::string_view file_name, std::set<std::size_t> named) : file_name_(file_name), named_(std::move(named)) {}

  core::Result<YamlValue> build(std::string_view text) {
    YamlEvents events(text);
    while (true) {
      auto next = events.next();
      // The first pass saw the whole text through.
      if (auto* fault = std::get_if<YamlFault>(&next)) return std::unexpected(fault_error(*fault, file_name_));
      const YamlEvent& e = std::get<YamlEvent>(next);
      switch (e.kind) {
        case YamlEventKind::DocumentStart: break;
        case YamlEventKind::DocumentEnd:
        // Stopping at the first document's end is what leaves later documents unconverted.
        case YamlEventKind::StreamEnd: return std::move(root_);
        case YamlEventKind::Scalar: {
          auto v = scalar_value(e);
          if (!v) return std::unexpected(yaml_invalid(file_name_, kUnreadable));
          // The same event is a key or a value depending only on whether the innermost object is
          // waiting for a key.
          if (at_key()) {
            // The key is typed first and then turned back to text, so 0x10 becomes "16" and a
            // plain ~ is refused as null.
            auto key = key_text(*v, e.value);
            if (!key) return std::unexpected(std::move(key).error());
            frames_.back().key = std::move(*key);
            // A key may carry an anchor too: in {&k a: 1, b: *k} the alias gives "a".
            if (named_.contains(e.anchor_number))
              anchored_[e.anchor_number] = Anchored{.value = std::move(*v), .text = std::string(e.value)};
            break;
          }
          // A node without an anchor has number 0, which is never in named_, because aliases carry
          // numbers from 1 up.
          if (named_.contains(e.anchor_number))
            anchored_[e.anchor_number] = Anchored{.value = *v, .text = std::string(e.value)};
          place(std::move(*v));
          break;
        }
        case YamlEventKind::Alias: {
          const auto it = anchored_.find(e.anchor_number);
          if (it == anchored_.end()) return std::unexpected(yaml_invalid(file_name_, kUnreadable));
          if (at_key()) {
            const bool scalar = !it->second.value.is_array() && !it->second.value.is_object();
            if (!scalar) return std::unexpected(yaml_invalid(file_name_, kKeyNotText));
            // The written text is kept for this case: an alias to &r 1.50 used as a key gives
            // "1.50".
            auto key = key_text(it->second.value, it->second.text);
            if (!key) return std::unexpected(std::move(key).error());
            frames_.back().key = std::move(*key);
            break;
          }
          // Copied and not moved, since further aliases may name the same node.
          place(YamlValue(it->second.value));
          break;
        }
        case YamlEventKind::SequenceStart:
        case YamlEventKind::MappingStart: {
          // A collection as a key fails before its value is looked at.
          if (at_key()) return std::unexpected(yaml_invalid(file_name_, kKeyNotText));
          const bool mapping = e.kind == YamlEventKind::MappingStart;
          // The collection joins its parent only at its end event, when its contents are complete.
          frames_.push_back(Frame{.value = mapping ? YamlValue::object() : YamlValue::array(),
                                  .anchor_number = e.anchor_number});
          break;
        }
        case YamlEventKind::SequenceEnd:
        case YamlEventKind::MappingEnd: {
          Frame done = std::move(frames_.back());
          // Popped before `place`, which writes to the last frame and must find the parent there.
          // The copy for aliases is taken before the value is moved away.
          frames_.pop_back();
          if (named_.contains(done.anchor_number)) anchored_[done.anchor_number] = Anchored{.value = done.value};
          place(std::move(done.value));
          break;
        }
      }
    }
  }

 private:
  struct Frame {
    YamlValue value;
    std::size_t anchor_number = 0;
    std::optional<std::string> key;
  };
  struct Anchored {
    YamlValue value;
    std::string text;  // a scalar as written: a real used as a key keeps it
  };

  bool at_key() const { return !frames_.empty() && frames_.back().value.is_object() && !frames_.back().key; }

  void place(YamlValue v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = frames_.back();
    if (f.value.is_array()) {
      f.value.push_back(std::move(v));
      return;
    }
    // Needs a key to be set, which holds because `at_key` sends a scalar without one to the key
    // branch. An equal key is overwritten: {1: a, '1': b} keeps b.
    f.value[*f.key] = std::move(v);
    // Clearing the key makes the object's next event a key again.
    f.key.reset();
  }

  core::Result<std::string> key_text(const YamlValue& v, std::string_view written) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
    // Asked before the signed case, because nlohmann's is_number_integer is also true for unsigned
    // numbers, and 18446744073709551615 read as signed would print as -1.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return std::string(written);  // a real keeps its written text
    return std::unexpected(yaml_invalid(file_name_, kKeyNotText));
  }

  std::string_view file_name_;
  std::set<std::size_t> named_;
  std::map<std::size_t, Anchored> anchored_;
  std::vector<Frame> frames_;
  YamlValue root_;
};

}  // namespace

core::CoreError yaml_invalid(std::string_view file_name, std::string_view problem) {
  return core::CoreError::area("dev_manifest_invalid", fmt::format("{} isn't valid: {}.", file_name, problem));
}

core::Result<YamlValue> read_yaml_value(std::string_view text, std::string_view file_name) {
  bool has_document = false;
  auto first = first_pass(text, has_document);
  if (auto* fault = std::get_if<YamlFault>(&first)) return std::unexpected(fault_error(*fault, file_name));
  if (!has_document) return YamlValue(nullptr);
  Builder builder(file_name, std::move(std::get<std::set<std::size_t>>(first)));
  return builder.build(text);
}

}  // namespace varu::dev
