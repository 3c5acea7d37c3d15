#include "desktop/glob.h"

#include <vector>

namespace varu::desktop {
namespace {

enum class Tok { Char, One, Star, StarStar };

struct Token {
  Tok kind;
  char c = 0;
};

std::vector<Token> tokenize(std::string_view p, GlobMode mode) {
  std::vector<Token> out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '*') {
      bool dbl = i + 1 < p.size() && p[i + 1] == '*';
      if (dbl) ++i;
      out.push_back({(dbl || mode == GlobMode::Text) ? Tok::StarStar : Tok::Star});
    } else if (p[i] == '?') {
      out.push_back({Tok::One});
    } else {
      out.push_back({Tok::Char, p[i]});
    }
  }
  return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view input, GlobMode mode) {
  const auto toks = tokenize(pattern, mode);
  // Set of token positions reachable after consuming a prefix of the input
  // (a small NFA simulation): no backtracking blow-up on hostile input.
  const size_t n = toks.size();
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  auto close = [&](std::vector<char>& s) {
    for (size_t i = 0; i < n; ++i)
      if (s[i] && (toks[i].kind == Tok::Star || toks[i].kind == Tok::StarStar)) s[i + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  for (char ch : input) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (!cur[i]) continue;
      const Token& t = toks[i];
      switch (t.kind) {
        case Tok::Char:
          if (t.c == ch) next[i + 1] = any = 1;
          break;
        case Tok::One:
          if (mode == GlobMode::Text || ch != '/') next[i + 1] = any = 1;
          break;
        case Tok::Star:
          if (ch != '/') next[i] = any = 1;
          break;
        case Tok::StarStar:
          next[i] = any = 1;
          break;
      }
    }
    if (!any) return false;
    close(next);
    cur.swap(next);
  }
  return cur[n] != 0;
}

}  // namespace varu::desktop
