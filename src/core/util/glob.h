// Glob patterns over names, paths and the file system: `?` one character,
// `*` any run of characters, `[abc]`, `[a-z]` and `[!abc]` one character of
// a class (a "]" right after the opening "[" or "[!" belongs to the class),
// and `**` as a whole path segment for any number of folders. A pattern that
// doesn't compile names its fault and the character position:
//
//   Pattern syntax error near position 3: invalid range pattern
//   Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`
//   Pattern syntax error near position 1: recursive wildcards must form a single path component
//
// Names beginning with "." are matched like any other name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varu::core {

struct GlobOptions {
  bool case_sensitive = true;
  // `*`, `?` and classes never match "/" (`**` still crosses folders).
  bool literal_separator = false;
};

class GlobPattern {
 public:
  // The pattern, or "Pattern syntax error near position {}: {}".
  static TextResult<GlobPattern> compile(std::string_view text);

  // True when the whole of `text` matches.
  bool matches(std::string_view text, const GlobOptions& options = {}) const;

  const std::string& text() const { return text_; }

  struct Token {
    enum class Kind { Char, AnyChar, AnySequence, AnyFolders, Class };
    Kind kind = Kind::Char;
    char32_t c = 0;                                     // Char
    bool negated = false;                               // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class, inclusive
  };

  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::string text_;
  std::vector<Token> tokens_;
};

// The text as a pattern that matches exactly it: each of `?`, `*`, `[`
// and `]` becomes a class of that one character.
std::string glob_escape(std::string_view literal);

// The paths a pattern matches on the file system. The pattern is split at
// "/"; a segment `**` stands for the folder itself and every folder below
// it. Each folder's entries are read in name order, links are followed, a
// folder already on the walk's own path isn't entered again (a link loop
// ends), and entries that can't be read are passed over. A relative pattern
// is read from the current folder and gives relative paths. Blocking.
TextResult<std::vector<std::filesystem::path>> expand_glob(std::string_view pattern, const GlobOptions& options = {});
std::vector<std::filesystem::path> expand_glob(const GlobPattern& pattern, const GlobOptions& options = {});

}  // namespace varu::core
