/*
 * Ties a manifest's problem to a line and column. One half walks the YAML events and records where
 * entries begin, under their path text; the other finds the entry a validation message is about by
 * removing parts of the value tree and validating what is left. placed_manifest_error joins them:
 * it writes the found path as text, looks that up among the recorded positions and adds the result
 * to the error's params. Both halves must spell paths alike, or the lookup falls back to a parent.
 */
#include "dev/manifest/manifest_places.h"

#include <fmt/format.h>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "dev/records/yaml_events.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Fills a position map from the reader's events: a stack of the open
// sequences and mappings, each knowing the path of the value that comes
// next in it.
class PositionRecorder {
 public:
  explicit PositionRecorder(PositionMap& map) : map_(map) {}

  void on(const YamlEvent& e) {
    switch (e.kind) {
      case YamlEventKind::Scalar: scalar(e.mark, e.value); break;
      case YamlEventKind::Alias:
        record(next_path(), e.mark);
        done();
        break;
      case YamlEventKind::SequenceStart: open(e.mark, true); break;
      case YamlEventKind::MappingStart: open(e.mark, false); break;
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: close(); break;
      default: break;
    }
  }

 private:
  struct Frame {
    bool sequence = false;
    std::string path;
    std::size_t next = 0;
    std::optional<std::string> key;
  };

  static std::string joined(const std::string& prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
  }

  // For `a: {b: [x, y]}` the root is recorded as "", then "a", "a.b", "a.b[0]" and "a.b[1]". A
  // sequence frame counts its items in `next`; a mapping frame holds the key whose value is due.
  // With no key pending, the path of a nested mapping ends in a bare ".".
  std::string next_path() const {
    if (frames_.empty()) return {};
    const Frame& f = frames_.back();
    if (f.sequence) return fmt::format("{}[{}]", f.path, f.next);
    if (f.key) return joined(f.path, *f.key);
    return f.path.empty() ? std::string() : f.path + ".";
  }
  // The reader's marks count from 0, the map from 1. emplace keeps the first record, so a
  // mapping's value doesn't move the entry from its key: for `a: 5` the path "a" stays at column
  // 1, not 4.
  void record(const std::string& path, const YamlMark& mark) {
    map_.emplace(path, TextPosition{mark.line + 1, mark.column + 1});
  }
  void done() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.sequence)
      ++f.next;
    else
      f.key.reset();
  }
  void scalar(const YamlMark& mark, std::string_view value) {
    // In a mapping with no key pending a scalar is the key itself. It is kept in the frame so that
    // the next event is taken as its value, and done() clears it after that value.
    if (!frames_.empty() && !frames_.back().sequence && !frames_.back().key) {
      Frame& f = frames_.back();
      record(joined(f.path, value), mark);
      f.key = std::string(value);
      return;
    }
    record(next_path(), mark);
    done();
  }
  void open(const YamlMark& mark, bool sequence) {
    std::string path = next_path();
    record(path, mark);
    frames_.push_back(Frame{.sequence = sequence, .path = std::move(path)});
  }
  void close() {
    // The frame goes first, so that done() acts on the parent: the closed collection was one item
    // or one value there, and only now is it complete.
    if (!frames_.empty()) frames_.pop_back();
    done();
  }

  PositionMap& map_;
  std::vector<Frame> frames_;
};

// Makes messages comparable when only an index moved. With item 0 of a list removed, a problem in
// item 1 is reported as "settings.0: ..." instead of "settings.1: ...", though it is the same
// problem.
std::string without_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c < '0' || c > '9') out += c;
  return out;
}

ValuePath with(ValuePath path, PathSegment segment) {
  path.push_back(std::move(segment));
  return path;
}

}  // namespace

std::optional<TextFault> read_positions(std::string_view text, PositionMap& map) {
  YamlEvents events(text);
  PositionRecorder recorder(map);
  // Becomes 0 at the first document's start, so only that document's events reach the recorder.
  // Later ones are still read, as a fault in them ends the text too.
  int document = -1;
  while (true) {
    auto next = events.next();
    if (const auto* fault = std::get_if<YamlFault>(&next))
      return TextFault{.line = fault->mark.line + 1,
                       .column = fault->mark.column + 1,
                       .syntax = fault->kind == YamlFault::Kind::Syntax,
                       .problem = fault->problem};
    const YamlEvent& e = std::get<YamlEvent>(next);
    if (e.kind == YamlEventKind::StreamEnd) return std::nullopt;
    if (e.kind == YamlEventKind::DocumentStart) ++document;
    if (document == 0) recorder.on(e);
  }
}

std::string path_text(const ValuePath& path) {
  std::string out;
  for (const auto& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment))
      out = out.empty() ? *key : fmt::format("{}.{}", out, *key);
    else
      out = fmt::format("{}[{}]", out, std::get<std::size_t>(segment));
  }
  return out;
}

std::pair<std::uint32_t, std::optional<std::uint32_t>> position_for_path(const PositionMap& map,
                                                                         std::string_view path) {
  std::string at(path);
  while (true) {
    if (auto it = map.find(at); it != map.end()) return {it->second.line, it->second.column};
    const auto cut = at.find_last_of(".[");
    if (cut == std::string::npos) return {0, std::nullopt};
    at.resize(cut);
  }
}

std::string clean_check_message(std::string_view message) {
  const std::string file(kManifestFile);
  const std::string invalid = file + " isn't valid: ";
  const std::string colon = file + ": ";
  if (message.starts_with(invalid)) message.remove_prefix(invalid.size());
  if (message.starts_with(colon)) message.remove_prefix(colon.size());
  while (message.ends_with('.')) message.remove_suffix(1);
  return std::string(message);
}

PositionMap record_positions(std::string_view text) {
  PositionMap map;
  (void)read_positions(text, map);
  return map;
}

bool remove_entry(YamlValue& document, const ValuePath& path) {
  // The root has no parent to be erased from. For other paths the loop stops one segment short, at
  // the container that holds the entry.
  if (path.empty()) return false;
  YamlValue* node = &document;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      if (!node->is_object()) return false;
      auto it = node->find(*key);
      if (it == node->end()) return false;
      node = &*it;
    } else {
      const std::size_t index = std::get<std::size_t>(path[i]);
      if (!node->is_array() || index >= node->size()) return false;
      node = &(*node)[index];
    }
  }
  if (const auto* key = std::get_if<std::string>(&path.back())) {
    if (!node->is_object()) return false;
    return node->erase(*key) > 0;
  }
  const std::size_t index = std::get<std::size_t>(path.back());
  if (!node->is_array() || index >= node->size()) return false;
  node->erase(index);
  return true;
}

const YamlValue* node_at(const YamlValue& document, const ValuePath& path) {
  const YamlValue* node = &document;
  for (const auto& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      if (!node->is_object()) return nullptr;
      auto it = node->find(*key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else {
      const std::size_t index = std::get<std::size_t>(segment);
      if (!node->is_array() || index >= node->size()) return nullptr;
      node = &(*node)[index];
    }
  }
  return node;
}

std::optional<std::string> validation_message(const fs::path& name, const YamlValue& document) {
  auto r = validate_manifest(name, document);
  if (r) return std::nullopt;
  return clean_check_message(core::error_user_message(r.error()));
}

// Each round tries the children of the entry found so far. For `run: {kind: Paper}`, when the
// document validates without `run`, the path becomes "run"; then `kind` is tried the same way and
// gives "run.kind". A scalar has no children, so the descent ends there. `message` must be worded
// as clean_check_message leaves it, since it is compared with validation_message's results.
ValuePath locate_problem(const fs::path& name, const YamlValue& document, const std::string& message,
                         std::size_t budget) {
  ValuePath path;
  const std::string plain = without_digits(message);
  while (true) {
    const YamlValue* node = node_at(document, path);
    if (node == nullptr) break;
    std::vector<PathSegment> children;
    if (node->is_object())
      for (auto it = node->begin(); it != node->end(); ++it) children.emplace_back(it.key());
    else if (node->is_array())
      for (std::size_t i = 0; i < node->size(); ++i) children.emplace_back(i);
    std::optional<PathSegment> chosen;
    for (const auto& child : children) {
      // The budget counts validations over all levels together. When it runs out, a candidate
      // noted at the current level is dropped and the parent is the answer.
      if (budget == 0) return path;
      --budget;
      // Each trial removes from a fresh copy of the whole document, so one trial doesn't affect
      // the next and the caller's tree stays as it was.
      YamlValue copy = document;
      remove_entry(copy, with(path, child));
      auto other = validation_message(name, copy);
      if (!other) {
        chosen = child;
        break;
      }
      // With two problems in the document no single removal may make it valid, so the first child
      // that changes the message is kept while the search goes on for one that does. A new
      // "missing field" doesn't count: it comes from removing a required key and says nothing
      // about the problem at hand.
      if (!chosen && without_digits(*other) != plain && other->find("missing field") == std::string::npos)
        chosen = child;
    }
    if (!chosen) break;
    path.push_back(std::move(*chosen));
  }
  return path;
}

core::CoreError placed_manifest_error(core::CoreError error, std::string_view text, const fs::path& folder,
                                      const YamlValue* document) {
  auto* area = error.get<core::AreaError>();
  if (area == nullptr || area->said.code != "dev_manifest_invalid") return error;
  PositionMap map;
  const auto fault = read_positions(text, map);
  // Finding the entry validates the document again for each entry on the
  // way down: a text far past a manifest's few kilobytes, or a document
  // with entries beyond count, isn't searched for long.
  constexpr std::size_t kPlacedTextLimit = 256 * 1024;
  constexpr std::size_t kValidations = 400;
  core::Params params;
  const auto number = [](std::uint32_t n) { return core::ParamValue(static_cast<std::int64_t>(n)); };
  if (document == nullptr) {
    if (!fault) return error;
    params = {{"line", number(fault->line)}, {"column", number(fault->column)}, {"problem", fault->problem}};
  } else {
    if (text.size() > kPlacedTextLimit) return error;
    const std::string message = clean_check_message(area->said.english);
    const std::string key = path_text(locate_problem(folder, *document, message, kValidations));
    // An empty key is the document itself, whose position is recorded under ""; then line and
    // column are given without a "key" param.
    const auto [line, column] = position_for_path(map, key);
    if (line == 0) return error;
    if (!key.empty()) params.push_back({"key", key});
    params.push_back({"line", number(line)});
    if (column) params.push_back({"column", number(*column)});
    params.push_back({"problem", message});
    // "invalid type: {met}, expected {type}" as the section readers word it.
    constexpr std::string_view kInvalidType = "invalid type: ";
    constexpr std::string_view kExpected = ", expected ";
    // The last ", expected " is taken because the met value is quoted in the message and may hold
    // the same words. "invalid type: floating point `1.0`, expected u32" gives "u32".
    if (const auto at = message.rfind(kExpected); message.starts_with(kInvalidType) && at != std::string::npos)
      params.push_back({"expected", message.substr(at + kExpected.size())});
  }
  // The params are gathered apart and added only here, so the early returns above give the error
  // back unchanged.
  for (auto& p : params) area->said.params.push_back(std::move(p));
  return error;
}

}  // namespace varu::dev
