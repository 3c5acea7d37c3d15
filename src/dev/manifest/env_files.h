// A workspace's env files: lines of `NAME=value` assignments (optionally
// after "export "), with quoted or bare values and inline comments. Files
// are changed only to set values, and every other line is written back as
// the user wrote it. Comments above an assignment, or after it on its line,
// describe the variable.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct EnvLine {
  enum class Kind { Entry, Other };
  Kind kind = Kind::Other;
  std::string key;    // a valid name (entries)
  std::string value;  // unquoted and unescaped (entries)
  // What follows the value: the inline comment of a bare value from the
  // blank before its "#", or everything after a closing quote.
  std::string rest;
  std::string raw;            // the line as written back, without its line break
  std::optional<char> quote;  // '"' or '\'' when the value stood in closed quotes
  bool exported = false;      // the line began with "export "
  bool operator==(const EnvLine&) const = default;
};

// The lines of a text: cut at line feeds (a carriage return before one goes
// with it); a final line feed starts no line. Never fails.
std::vector<EnvLine> parse_env_file(std::string_view text);
EnvLine parse_env_line(std::string_view line);

// The inner text of a double-quoted value: "\n" is a line feed, a backslash
// before any other character gives that character, a final backslash stays.
std::string unescape_env_value(std::string_view inner);

// ASCII letters, digits and "_", not empty, not beginning with a digit.
bool is_env_name(std::string_view text);

// True for a value that can't stand bare: empty, with white space, or with
// any of " # $ ' \ `.
bool env_value_needs_quotes(std::string_view value);

// One assignment line: "export " when set, the key, "=", the value bare,
// in single quotes or double-quoted as `quote` and the value allow, then
// `rest` as it is.
std::string env_export_line(std::string_view key, std::string_view value, bool exported, std::optional<char> quote,
                            std::string_view rest);

// Sets the last assignment of `key` to `value` (keeping its export prefix,
// quoting where it still fits and its comment), or appends one.
void set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value);

// Each line's text and a line feed.
std::string render_env_file(std::span<const EnvLine> lines);

// The description of each variable, from its inline comment or the comment
// block above it; the first description of a key wins.
std::map<std::string, std::string> env_descriptions(std::span<const EnvLine> lines);

// The env files under the workspace folder, in order; an entry that would
// leave the folder is skipped.
std::vector<std::filesystem::path> env_file_paths(const std::filesystem::path& folder,
                                                  std::span<const std::string> env_files);

// Every variable of the env files: a file that can't be read as UTF-8 is
// skipped; a later assignment, in a file or a later file, wins. Blocking.
std::map<std::string, std::string> read_env_files(const std::filesystem::path& folder,
                                                  std::span<const std::string> env_files);

}  // namespace varu::dev
