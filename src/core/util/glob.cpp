/*
 * Compiles a glob text into tokens, matches texts against them and expands a pattern into the
 * paths on disk that fit it. Matching decodes the text into characters, and Matcher moves through
 * tokens and characters side by side. Expansion goes back to the pattern's text, cuts it at the
 * slashes into Segments and lets Walk take them one folder level at a time, so a name is matched
 * without the path before it. Links to folders are followed, and the ids of the folders on the
 * current path keep a loop from being walked forever.
 */
#include "core/util/glob.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/util/utf8.h"

namespace varu::core {

namespace {

using Token = GlobPattern::Token;
using Kind = Token::Kind;

constexpr std::string_view kInvalidRange = "invalid range pattern";
constexpr std::string_view kWildcards = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kRecursive = "recursive wildcards must form a single path component";

// The characters of a text; a byte that isn't part of valid UTF-8 stands for
// itself in the private range, so that matching stays byte-exact.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = utf8_decode_at(text, pos);
    if (step.ok) {
      out.push_back(step.code_point);
      pos += step.length;
    } else {
      // Consumes a single byte, so decoding resumes right behind it. The byte FF becomes 0x10FFFF,
      // the last code point there is; literal_of turns such values back into bytes.
      out.push_back(0x10FF00 + static_cast<unsigned char>(text[pos]));
      pos += 1;
    }
  }
  return out;
}

std::string fault(std::size_t pos, std::string_view message) {
  return fmt::format("Pattern syntax error near position {}: {}", pos, message);
}

// Folding covers the ASCII letters only, so without case sensitivity "É" and "é" still differ.
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char32_t upper(char32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The ranges of a class's inner characters: "a-z" is a range, a "-" first
// or last stands for itself.
std::vector<std::pair<char32_t, char32_t>> class_ranges(std::u32string_view inner) {
  std::vector<std::pair<char32_t, char32_t>> out;
  std::size_t i = 0;
  while (i < inner.size()) {
    // A range needs a character after the "-". "a-c-" gives a to c and then "-" alone, as nothing
    // follows the second one.
    if (i + 2 < inner.size() && inner[i + 1] == '-') {
      out.emplace_back(inner[i], inner[i + 2]);
      i += 3;
    } else {
      out.emplace_back(inner[i], inner[i]);
      i += 1;
    }
  }
  return out;
}

bool in_class(const Token& t, char32_t c, const GlobOptions& options) {
  // Comes before the negation, so that with literal_separator even "[!a]" doesn't match a slash.
  if (options.literal_separator && c == '/') return false;
  const auto inside = [&t](char32_t x) {
    return std::any_of(t.ranges.begin(), t.ranges.end(), [x](const auto& r) { return x >= r.first && x <= r.second; });
  };
  bool hit = inside(c);
  // Both cases are tried because the range may be written in either: "b" is in "[A-Z]" only as
  // "B". Negation is applied afterwards, so "[!a]" refuses "A" as well.
  if (!hit && !options.case_sensitive) hit = inside(fold(c)) || inside(upper(c));
  return hit != t.negated;
}

// Matching with a table of positions already refused, so that many `*`
// never take more than tokens × characters steps.
class Matcher {
 public:
  // Keeps references, so the tokens, the text and the options must outlive the matcher. The table
  // has one row and one column more than there are tokens and characters, since a position may lie
  // past the end of either.
  Matcher(const std::vector<Token>& tokens, const std::u32string& text, const GlobOptions& options)
      : tokens_(tokens), text_(text), options_(options), failed_((tokens.size() + 1) * (text.size() + 1), false) {}

  // Plain tokens advance in the loop; only the two wildcards recurse, each time to a later token,
  // so the depth is bounded by their number. Returns true only if the tokens end exactly where the
  // text does.
  bool run(std::size_t ti, std::size_t xi) {
    while (ti < tokens_.size()) {
      const Token& t = tokens_[ti];
      switch (t.kind) {
        case Kind::Char:
          if (xi >= text_.size()) return false;
          if (options_.case_sensitive ? text_[xi] != t.c : fold(text_[xi]) != fold(t.c)) return false;
          ++ti, ++xi;
          continue;
        case Kind::AnyChar:
          if (xi >= text_.size() || (options_.literal_separator && text_[xi] == '/')) return false;
          ++ti, ++xi;
          continue;
        case Kind::Class:
          if (xi >= text_.size() || !in_class(t, text_[xi], options_)) return false;
          ++ti, ++xi;
          continue;
        case Kind::AnySequence:
          // Tries the empty run first and then one character more each time. For "a*c" on "abc"
          // the rest "c" fails at position 1 and fits at 2. The rest is tried before the end
          // check, so a run may stop right in front of a slash or at the end of the text.
          for (std::size_t end = xi;; ++end) {
            if (attempt(ti + 1, end)) return true;
            if (end >= text_.size() || (options_.literal_separator && text_[end] == '/')) return false;
          }
        case Kind::AnyFolders:
          if (ti + 1 == tokens_.size()) return true;
          for (std::size_t at = xi; at <= text_.size(); ++at) {
            if ((at == xi || text_[at - 1] == '/') && attempt(ti + 1, at)) return true;
          }
          return false;
      }
    }
    return xi == text_.size();
  }

 private:
  bool attempt(std::size_t ti, std::size_t xi) {
    // Numbers the pair of positions row by row. With 4 characters a row has 5 slots, so token 2 at
    // character 3 is slot 13.
    const std::size_t slot = ti * (text_.size() + 1) + xi;
    if (failed_[slot]) return false;
    if (run(ti, xi)) return true;
    // Only failures need recording, since a success ends the whole match.
    failed_[slot] = true;
    return false;
  }

  const std::vector<Token>& tokens_;
  const std::u32string& text_;
  const GlobOptions& options_;
  std::vector<bool> failed_;
};

// ---- expansion ----

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// One part of the pattern between slashes. any_folders stands for "**" and leaves the other two
// empty; otherwise pattern is set, and literal too if the part has just one spelling.
struct Segment {
  bool any_folders = false;
  std::optional<std::string> literal;  // a segment without wildcards
  std::optional<GlobPattern> pattern;
};

std::string joined(const std::string& folder, std::string_view name) {
  // An empty folder is the current one. Leaving it out keeps the results of a relative pattern
  // relative, without a "./" in front.
  if (folder.empty()) return std::string(name);
  std::string out = folder;
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// A folder entry: its name, and whether it may be a folder. readdir's type
// says so for most entries; a link or an unknown type may be one (links are
// followed), so only those and folders are looked at again.
struct Entry {
  std::string name;
  bool maybe_folder = true;
  bool operator<(const Entry& other) const { return name < other.name; }
};

// The folder's entries in name byte order; none when it can't be read.
std::vector<Entry> folder_entries(const std::string& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type;
    entries.push_back(Entry{std::string(name), type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN});
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting makes the order of the results repeatable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<FolderId> folder_id(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder has that folder's id. This is how a loop made of
  // links is recognised.
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link that leads nowhere counts as existing, just as it
  // would in a listing.
  return ::lstat(path.c_str(), &st) == 0;
}

class Walk {
 public:
  Walk(const std::vector<Segment>& segments, const GlobOptions& options) : segments_(segments), options_(options) {}

  void start(const std::string& root) {
    const auto id = folder_id(root);
    if (!id) return;
    path_.push_back(*id);
    visit(root, 0);
    path_.pop_back();
  }

  std::vector<std::filesystem::path> out;

 private:
  // Enters `folder` for the segments from `index` unless it is no folder or
  // already on the walk's path.
  void enter(const std::string& folder, std::size_t index) {
    const auto id = folder_id(folder);
    // Only the folders between the root and here are compared, not all that were visited. Two
    // links to the same folder are therefore both walked, while a link back to a folder above is
    // not.
    if (!id || std::find(path_.begin(), path_.end(), *id) != path_.end()) return;
    path_.push_back(*id);
    visit(folder, index);
    path_.pop_back();
  }

  void everything_below(const std::string& folder) {
    for (const auto& entry : folder_entries(folder)) {
      const std::string path = joined(folder, entry.name);
      // Listed before the loop check, so a link back to a folder above appears in the results
      // though it isn't entered.
      out.emplace_back(path);
      if (!entry.maybe_folder) continue;
      const auto id = folder_id(path);
      if (!id || std::find(path_.begin(), path_.end(), *id) != path_.end()) continue;
      path_.push_back(*id);
      everything_below(path);
      path_.pop_back();
    }
  }

  void visit(const std::string& folder, std::size_t index) {
    if (index == segments_.size()) {
      out.emplace_back(folder);
      return;
    }
    const Segment& segment = segments_[index];
    const bool last = index + 1 == segments_.size();
    if (segment.any_folders) {
      if (last) {
        everything_below(folder);
        return;
      }
      // First lets "**" stand for no folder and matches the rest here, then goes into each folder
      // with the same index, so that "**" can take up any depth.
      visit(folder, index + 1);
      for (const auto& entry : folder_entries(folder))
        if (entry.maybe_folder) enter(joined(folder, entry.name), index);
      return;
    }
    // A name with a single spelling is looked up directly, without listing the folder. Without
    // case sensitivity other spellings may exist on disk, so the listing below is needed.
    if (segment.literal && options_.case_sensitive) {
      const std::string path = joined(folder, *segment.literal);
      if (last) {
        if (entry_exists(path)) out.emplace_back(path);
      } else {
        enter(path, index + 1);
      }
      return;
    }
    for (const auto& entry : folder_entries(folder)) {
      if (!last && !entry.maybe_folder) continue;
      // There is no special rule for a leading dot: "*" matches hidden names too.
      if (!segment.pattern->matches(entry.name, options_)) continue;
      const std::string path = joined(folder, entry.name);
      if (last) {
        out.emplace_back(path);
      } else {
        enter(path, index + 1);
      }
    }
  }

  const std::vector<Segment>& segments_;
  const GlobOptions& options_;
  // The ids of the folders from the root down to the one being visited. Every push is paired with
  // a pop on return, so a sibling starts with the same path.
  std::vector<FolderId> path_;
};

// The text a segment's tokens stand for when it has no wildcards.
std::optional<std::string> literal_of(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    char32_t c = 0;
    if (t.kind == Kind::Char) {
      c = t.c;
    } else if (t.kind == Kind::Class && !t.negated && t.ranges.size() == 1 && t.ranges[0].first == t.ranges[0].second) {
      c = t.ranges[0].first;
    } else {
      return std::nullopt;
    }
    if (c >= 0x10FF00) {
      out.push_back(static_cast<char>(c - 0x10FF00));
    } else {
      utf8_append(out, c);
    }
  }
  return out;
}

}  // namespace

// The positions in the errors count decoded characters from 0, not bytes.
TextResult<GlobPattern> GlobPattern::compile(std::string_view text) {
  const std::u32string chars = decode(text);
  GlobPattern out;
  out.text_ = std::string(text);
  const std::size_t n = chars.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == '?') {
      out.tokens_.push_back(Token{.kind = Kind::AnyChar});
      ++i;
    } else if (c == '*') {
      const std::size_t first = i;
      while (i < n && chars[i] == '*') ++i;
      const std::size_t count = i - first;
      // Points at the first star too many: in "a***" the run starts at 1 and the error names 3.
      if (count > 2) return std::unexpected(fault(first + 2, kWildcards));
      if (count == 1) {
        out.tokens_.push_back(Token{.kind = Kind::AnySequence});
        continue;
      }
      // Names the character in the way, in front of the stars here and behind them on the next
      // line: 0 for "a**" and 2 for "**a".
      if (first > 0 && chars[first - 1] != '/') return std::unexpected(fault(first - 1, kRecursive));
      if (i < n && chars[i] != '/') return std::unexpected(fault(i, kRecursive));
      if (i < n) ++i;  // the "/" belongs to the wildcard
      // "**/**/" is the same as one "**/".
      if (out.tokens_.empty() || out.tokens_.back().kind != Kind::AnyFolders)
        out.tokens_.push_back(Token{.kind = Kind::AnyFolders});
    } else if (c == '[') {
      // The class's inner text starts after "[" or "[!"; its first character
      // may be "]".
      const bool negated = i + 1 < n && chars[i + 1] == '!';
      const std::size_t inner = i + (negated ? 2 : 1);
      std::size_t close = std::u32string::npos;
      // The search skips the first inner character, so "[]]" is a class that holds "]". As a
      // consequence "[]" has no end and is an error.
      for (std::size_t j = inner + 1; j < n; ++j) {
        if (chars[j] == ']') {
          close = j;
          break;
        }
      }
      if (close == std::u32string::npos) return std::unexpected(fault(i, kInvalidRange));
      out.tokens_.push_back(Token{.kind = Kind::Class,
                                  .negated = negated,
                                  .ranges = class_ranges(std::u32string_view(chars).substr(inner, close - inner))});
      i = close + 1;
    } else {
      out.tokens_.push_back(Token{.kind = Kind::Char, .c = c});
      ++i;
    }
  }
  return out;
}

bool GlobPattern::matches(std::string_view text, const GlobOptions& options) const {
  const std::u32string chars = decode(text);
  Matcher m(tokens_, chars, options);
  return m.run(0, 0);
}

// Puts each special character into a class of its own: "a*[1]" becomes "a[*][[]1[]]". "!" and "-"
// mean something only inside a class, and no class can open in the result except these, so they
// stay as they are.
std::string glob_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '?' || c == '*' || c == '[' || c == ']') {
      out.push_back('[');
      out.push_back(c);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::filesystem::path> expand_glob(const GlobPattern& pattern, const GlobOptions& options) {
  std::string_view text = pattern.text();
  std::string root;
  if (text.starts_with('/')) {
    root = "/";
    while (text.starts_with('/')) text.remove_prefix(1);
  }
  std::vector<Segment> segments;
  std::size_t pos = 0;
  // Empty pieces are dropped, so "a//b" and "a/b/" expand like "a/b". The position ends one past
  // the text, which stops the loop after the last piece.
  while (pos <= text.size()) {
    const std::size_t slash = std::min(text.find('/', pos), text.size());
    const std::string_view piece = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (piece.empty()) continue;
    Segment segment;
    if (piece == "**") {
      segment.any_folders = true;
    } else {
      auto compiled = GlobPattern::compile(piece);
      // A pattern that compiles as a whole can still have a piece that doesn't, as when a class
      // holds a slash: "a[/]b" is cut into "a[" and "]b". No single name can fit that, so the
      // result is empty.
      if (!compiled) return {};
      segment.literal = literal_of(compiled->tokens());
      segment.pattern = std::move(*compiled);
    }
    segments.push_back(std::move(segment));
  }
  // A pattern of slashes only, or an empty one, names no entry and gives no paths.
  if (segments.empty()) return {};
  Walk walk(segments, options);
  walk.start(root);
  return std::move(walk.out);
}

TextResult<std::vector<std::filesystem::path>> expand_glob(std::string_view pattern, const GlobOptions& options) {
  auto compiled = GlobPattern::compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled).error());
  return expand_glob(*compiled, options);
}

}  // namespace varu::core
