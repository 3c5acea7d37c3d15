#include "content/resolve/predicates.h"

#include <string_view>

#include "content/resolve/mod_version.h"
#include "core/overload.h"

namespace varu::content {

namespace {

// The two- or one-character operator a normalized term starts with.
std::size_t operator_length(std::string_view term) {
  if (term.starts_with(">=") || term.starts_with("<=")) return 2;
  if (!term.empty() && std::string_view("<=>^~").find(term[0]) != std::string_view::npos) return 1;
  return 0;
}

}  // namespace

std::string need_text(const Need& n) {
  return std::visit(core::Overload{
                        [](const need::AtLeast& v) { return v.version + " or newer"; },
                        [](const need::Above& v) { return "newer than " + v.version; },
                        [](const need::AtMost& v) { return v.version + " or older"; },
                        [](const need::Below& v) { return "older than " + v.version; },
                        [](const need::Exactly& v) { return v.version; },
                        [](const need::AnyOf& v) {
                          std::string out;
                          for (std::size_t i = 0; i < v.entries.size(); ++i) {
                            if (i > 0) out += " or ";
                            out += v.entries[i];
                          }
                          return out;
                        },
                        [](const need::Any&) { return std::string(); },
                    },
                    n);
}

std::optional<std::vector<std::string>> resolve_version_predicate(const PredicateList& list) {
  if (list.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : list) {
    std::string text;
    for (std::string_view term : predicate_terms(entry)) {
      if (term == "*") continue;
      if (!text.empty()) text += ' ';
      const std::size_t op = operator_length(term);
      if (op == 0) {
        text += term;
      } else {
        text += term.substr(0, op);
        text += ' ';
        text += term.substr(op);
      }
    }
    if (text.empty()) return std::nullopt;
    out.push_back(std::move(text));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> resolve_simple_predicate(const PredicateList& list) {
  if (list.size() != 1) return std::nullopt;
  const auto terms = predicate_terms(list[0]);
  if (terms.size() != 1) return std::nullopt;
  const std::string_view term = terms[0];
  std::size_t op = 0;
  if (term.size() >= 2 && (term.starts_with(">=") || term.starts_with("<=")))
    op = 2;
  else if (term[0] == '<' || term[0] == '=' || term[0] == '>')
    op = 1;
  const std::string_view version = term.substr(op);
  if (version.empty() || version == "*") return std::nullopt;
  return std::pair{op == 0 ? std::string("=") : std::string(term.substr(0, op)), std::string(version)};
}

Need resolve_need(const PredicateList& list) {
  if (auto simple = resolve_simple_predicate(list)) {
    auto& [op, v] = *simple;
    if (op == ">=") return need::AtLeast{std::move(v)};
    if (op == ">") return need::Above{std::move(v)};
    if (op == "<=") return need::AtMost{std::move(v)};
    if (op == "<") return need::Below{std::move(v)};
    return need::Exactly{std::move(v)};
  }
  if (auto entries = resolve_version_predicate(list)) return need::AnyOf{std::move(*entries)};
  return need::Any{};
}

std::vector<EnvironmentId> resolve_environment_ids(const GameTarget& target) {
  const auto& lv = target.loader_version;
  std::vector<EnvironmentId> out{{"minecraft", target.game_version}, {"java", target.java_version}};
  switch (target.loader) {
    case game::Loader::Quilt:
      out.push_back({"quilt_loader", lv});
      out.push_back({"fabricloader", std::nullopt});
      out.push_back({"mixinextras", std::nullopt});
      break;
    case game::Loader::NeoForge:
      out.push_back({"neoforge", lv});
      out.push_back({"javafml", std::nullopt});
      if (target.game_version == "1.20.1") out.push_back({"forge", lv});
      break;
    case game::Loader::Forge:
      out.push_back({"forge", lv});
      out.push_back({"javafml", std::nullopt});
      break;
    case game::Loader::Fabric:
    case game::Loader::Vanilla:
      out.push_back({"fabricloader", lv});
      out.push_back({"mixinextras", std::nullopt});
      break;
  }
  return out;
}

}  // namespace varu::content
