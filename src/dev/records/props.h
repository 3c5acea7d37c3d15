// Editable Java `.properties` documents (above all `server.properties`): the
// file's lines and entries in order, each entry read from the text keeping
// the exact text it came from, so that setting a few keys rewrites only
// those lines and everything else (comments, blank lines, order,
// continuation lines, escapes) is written back as it was read. Line endings
// come out as line feeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct PropertiesItem {
  enum class Kind { Comment, Entry };
  Kind kind = Kind::Comment;
  std::string key;    // escapes resolved (entries)
  std::string value;  // escapes resolved (entries)
  // The physical lines as read, joined by line feeds; none for an entry that
  // was changed or added. Always present for a comment or blank line.
  std::optional<std::string> raw;
  bool operator==(const PropertiesItem&) const = default;
};

struct PropertiesDoc {
  std::vector<PropertiesItem> items;
  bool operator==(const PropertiesDoc&) const = default;
};

// Every text gives a document.
PropertiesDoc parse_properties(std::string_view text);

// Sets every entry of `key` whose value differs to `value` (dropping its raw
// text); appends a new entry at the end when there is none.
void properties_set(PropertiesDoc& doc, std::string_view key, std::string_view value);
void properties_set(PropertiesDoc& doc, std::string_view key, std::string&& value);
inline void properties_set(PropertiesDoc& doc, std::string_view key, const char* value) {
  properties_set(doc, key, std::string_view(value));
}

// The value of the last entry of `key`, as stored.
std::optional<std::string> properties_get(const PropertiesDoc& doc, std::string_view key);

// Appends the document's text: each item and a line feed; entries without
// raw text as "{key}={value}" escaped.
void write_properties(const PropertiesDoc& doc, std::string& out);
std::string write_properties(const PropertiesDoc& doc);

std::string escape_property(std::string_view text, bool is_key);
std::string unescape_property(std::string_view text);

// Whether the server in `folder` runs in online mode: from `velocity.toml`
// for a proxy, else from `server.properties`; none when the file can't be
// read or doesn't say. Blocking.
std::optional<bool> server_online_mode(const std::filesystem::path& folder, bool proxy);

// A u16 written in decimal with an optional leading "+", nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace varu::dev
