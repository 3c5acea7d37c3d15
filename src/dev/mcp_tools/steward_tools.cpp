/*
 * Merges the Steward tools of several targets into one tool list and sends each call to one
 * target. `steward_tool_entry` adds a target parameter to a tool's schema and says when it may be
 * left out; `route_steward_call` reads that parameter, removes it and picks the target. The two
 * have to agree: a change to how a default is chosen in one needs the same change in the other's
 * text. Nothing here keeps state, as the tools and targets are passed in by the caller.
 */
#include "dev/mcp_tools/steward_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"

namespace varu::dev {

using nlohmann::ordered_json;
using core::CoreError;

namespace {

// Follows the order of `tool.targets` and skips ids that are no longer among `targets`. The
// pointers lead into `targets`, so that vector must stay alive and unchanged while they are used.
std::vector<const Target*> offering(const StewardTool& tool, const std::vector<Target>& targets) {
  std::vector<const Target*> out;
  for (const std::string& id : tool.targets) {
    auto it = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.id == id; });
    if (it != targets.end()) out.push_back(&*it);
  }
  return out;
}


// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s) {
  // A fixed set instead of `std::isspace`, which depends on the locale and is undefined for
  // negative char values such as UTF-8 bytes.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string target_label(const Target& t) {
  switch (t.origin) {
    case TargetOrigin::Server: return t.id;
    case TargetOrigin::TestClient: return t.name;
    case TargetOrigin::Game: return fmt::format("{} (the user's game)", t.id);
  }
  // Reached only by an origin outside the listed enumerators.
  return t.id;
}

std::string target_labels(const std::vector<const Target*>& targets) {
  std::string out;
  for (const Target* t : targets) {
    if (!out.empty()) out += ", ";
    out += target_label(*t);
  }
  return out;
}

const Target* lookup_target(const std::vector<Target>& targets, std::string_view text) {
  // Exact ids get a full pass of their own first. With targets `Lobby` and `lobby`, the text
  // "lobby" finds the second, where a single loose pass would stop at the first.
  for (const Target& t : targets)
    if (t.id == text) return &t;
  for (const Target& t : targets)
    if (base::equal_ignoring_ascii_case(t.id, text) || base::equal_ignoring_ascii_case(t.name, text)) return &t;
  return nullptr;
}

ordered_json steward_tool_entry(const std::string& name, const StewardTool& tool, const std::vector<Target>& targets) {
  ordered_json entry = tool.tool;
  const std::vector<const Target*> offers = offering(tool, targets);
  // The first offering target decides the wording for all of them, so a tool's targets are taken
  // to be of one kind.
  const bool server = !offers.empty() && offers.front()->kind == TargetKind::Server;
  const std::string_view kind = server ? "server" : "client";
  const std::string_view id_text = server ? "id" : "id or player name";
  const bool any_game =
      std::any_of(offers.begin(), offers.end(), [](const Target* t) { return t->origin == TargetOrigin::Game; });
  // Mirrors the defaults of `route_steward_call`: a sole target is implied, and among several
  // clients the user's own game is.
  std::string_view requirement = "required: several have it";
  if (offers.size() == 1) requirement = "optional: only one has it";
  else if (!offers.empty() && offers.front()->kind == TargetKind::Client && any_game)
    requirement = "default: the user's own game";
  const std::string labels = target_labels(offers);

  std::string own;
  if (auto d = entry.find("description"); d != entry.end() && d->is_string()) own = d->get<std::string>();
  entry["description"] = fmt::format("{}\n\nSteward {} tool on: {}. `{}` ({}).", own, kind, labels, tool.param, requirement);

  // Looked up only after `description` is set: ordered_json keeps its members in a vector, so
  // adding one can invalidate iterators. The second `find` below is there for the same reason.
  auto schema = entry.find("inputSchema");
  if (schema == entry.end() || !schema->is_object()) {
    entry["inputSchema"] = ordered_json{{"type", "object"}};
    schema = entry.find("inputSchema");
  }
  if (!schema->contains("properties")) (*schema)["properties"] = ordered_json::object();
  // A `properties` that isn't an object is left as it is. Otherwise the target parameter replaces
  // a property of the same name.
  if (auto& properties = (*schema)["properties"]; properties.is_object()) {
    properties[tool.param] = ordered_json{{"type", "string"},
                                          {"description", fmt::format("Which {} ({}): {}", kind, id_text, labels)}};
  }
  // The name listed is the one given by the caller, which may differ from the one in the tool's
  // own record.
  entry["name"] = name;
  return entry;
}

core::Result<RoutedCall> route_steward_call(const StewardTools& tools, const std::vector<Target>& targets,
                                            std::string_view name, ordered_json arguments) {
  auto found = tools.tools.find(std::string(name));
  if (found == tools.tools.end())
    return core::fail(CoreError::area("dev_unknown_tool",
                                      fmt::format("No running server or client offers the tool {}.", name), {},
                                      "dev_targets lists what runs and its tools"));
  const StewardTool& tool = found->second;
  if (!arguments.is_object()) arguments = ordered_json::object();
  std::string requested;
  // The target parameter belongs to the bench, so it is removed before the call goes on. Its text
  // is copied first, since erasing destroys the value; one that isn't a string is removed too and
  // counts as not given.
  if (auto it = arguments.find(tool.param); it != arguments.end()) {
    if (it->is_string()) requested = std::string(trim_ascii(it->get_ref<const std::string&>()));
    arguments.erase(it);
  }
  const std::vector<const Target*> offers = offering(tool, targets);
  const std::string labels = target_labels(offers);

  if (requested.empty()) {
    if (offers.size() == 1) return RoutedCall{*offers.front(), std::move(arguments)};
    // `all_of` is true for an empty list as well, but then `games` is 0 and no default is taken.
    // Two games give none either, as the choice would be a guess.
    const bool all_clients =
        std::all_of(offers.begin(), offers.end(), [](const Target* t) { return t->kind == TargetKind::Client; });
    const auto games =
        std::count_if(offers.begin(), offers.end(), [](const Target* t) { return t->origin == TargetOrigin::Game; });
    if (all_clients && games == 1) {
      const Target* game =
          *std::find_if(offers.begin(), offers.end(), [](const Target* t) { return t->origin == TargetOrigin::Game; });
      return RoutedCall{*game, std::move(arguments)};
    }
    return core::fail(CoreError::invalid_input(
        fmt::format("{} is on several targets: pass `{}` ({}).", name, tool.param, labels)));
  }
  // Searches all targets, not only those that offer the tool. That keeps two errors apart: a name
  // nobody has, and a running target that lacks this tool.
  const Target* target = lookup_target(targets, requested);
  if (!target)
    return core::fail(CoreError::area("dev_unknown_target",
                                      fmt::format("There's no running server or client \"{}\".", requested), {},
                                      fmt::format("{} is on: {}", name, labels)));
  if (std::find(tool.targets.begin(), tool.targets.end(), target->id) == tool.targets.end())
    return core::fail(CoreError::area("dev_target_lacks_tool", fmt::format("{} has no tool {}.", target->id, name), {},
                                      fmt::format("{} is on: {}", name, labels)));
  return RoutedCall{*target, std::move(arguments)};
}

}  // namespace varu::dev
