/*
 * Turns a crash cause into an ordered JSON object by visiting the variant and adding the fields of
 * the alternative it holds. Nested problems, suggestions and ranges go through helpers that build
 * their own objects the same way. Keys come out in the order they are assigned, so moving an
 * assignment changes the output.
 */
#include "game/logs/crash_cause_json.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/mod_reference.h"
#include "core/overload.h"

namespace varu::game::logs {
namespace {

using Json = nlohmann::ordered_json;

using core::Overload;

Json mod_range_json(const ModRange& range) {
  // Indexed by the value of ModRange::Op, so the names must stay in the enum's order, and a new
  // enumerator needs its name at the same position.
  static constexpr std::array<const char*, 6> kOps = {"atLeast", "above", "atMost", "below", "exactly", "written"};
  Json j{{"op", kOps[static_cast<std::size_t>(range.op)]}};
  // Only the member that belongs to the relation is written: the word list for Written, the single
  // version for the others.
  if (range.op == ModRange::Op::Written)
    j["any"] = range.any;
  else
    j["version"] = range.version;
  return j;
}

Json mod_problem_json(const ModProblem& problem) {
  // std::visit needs the same return type from each lambda, so both build and return a Json.
  return std::visit(Overload{[](const ModNeeds& n) {
                               Json j{{"code", "needs"}};
                               core::json::serialize_name_version(j, "mod", n.mod);
                               j["dependency"] = n.dependency;
                               if (n.range) j["range"] = mod_range_json(*n.range);
                               if (n.found) j["found"] = *n.found;
                               return j;
                             },
                             [](const ModBreaks& b) {
                               Json j{{"code", "breaks"}};
                               core::json::serialize_name_version(j, "mod", b.mod);
                               core::json::serialize_name_version(j, "other", b.other);
                               return j;
                             }},
                    problem);
}

// A range is optional for an install but a plain member of a replacement, so only the install
// branch tests for it.
Json mod_suggestion_json(const ModSuggestion& suggestion) {
  return std::visit(Overload{[](const InstallMod& s) {
                               Json j{{"code", "install"}, {"mod", s.mod}};
                               if (s.range) j["range"] = mod_range_json(*s.range);
                               return j;
                             },
                             [](const ReplaceMod& s) {
                               Json j{{"code", "replace"}};
                               core::json::serialize_name_version(j, "mod", s.mod);
                               j["range"] = mod_range_json(s.range);
                               return j;
                             },
                             [](const RemoveMod& s) { return Json{{"code", "remove"}, {"mod", s.mod}}; }},
                    suggestion);
}

}  // namespace

Json crash_cause_json(const CrashCause& cause) {
  Json j{{"code", std::string(crash_cause_code(cause))}};
  // The generic lambda at the end takes the causes without fields, which keep just their code. A
  // new cause with fields needs its own lambda: without one it still compiles, but its fields are
  // silently left out.
  std::visit(Overload{[&](const cause::NativeCrash& c) { j["frame"] = c.frame; },
                      [&](const cause::JavaTooOld& c) {
                        if (c.needed) j["needed"] = *c.needed;
                      },
                      [&](const cause::JavaOption& c) {
                        if (c.option) j["option"] = *c.option;
                      },
                      [&](const cause::DamagedModFile& c) { j["file"] = c.file; },
                      [&](const cause::ModProblems& c) {
                        j["first"] = mod_problem_json(c.first);
                        j["more"] = c.more;
                        if (c.suggestion) j["suggestion"] = mod_suggestion_json(*c.suggestion);
                      },
                      [&](const cause::MissingDependency& c) { j["line"] = c.line; },
                      [&](const cause::IncompatibleMods& c) { j["line"] = c.line; },
                      [&](const cause::WrongDependency& c) { j["line"] = c.line; },
                      [&](const cause::ModFailed& c) {
                        if (c.mod) j["mod"] = *c.mod;
                      },
                      [&](const cause::GameCrashed& c) { j["description"] = c.description; },
                      [](const auto&) {}},
             cause);
  return j;
}

}  // namespace varu::game::logs
