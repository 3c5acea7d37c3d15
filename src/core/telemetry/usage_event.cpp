/*
 * Holds one table of the known events and their props, and uses it both to name typed events and
 * to check records. `usage_event_props` turns a typed event into a Record without checking it;
 * `usage_event_name` takes any Record and compares it with the table. The two are written
 * separately, so a prop must be added to the struct, to the table and to the visitor together. The
 * table's order is tied to the order of the `UsageEvent` alternatives.
 */
#include "core/telemetry/usage_event.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "base/ascii.h"
#include "core/json/writer.h"
#include "core/util/time.h"
#include "core/security/text_rules.h"

namespace varu::core::telemetry {

namespace {

// Whether a JSON value has the form of a kind (`max` bounds a Number).
bool usage_prop_fits(const json::Value& value, PropKind kind, double max = 0);

using base::is_ascii_alnum;
using base::is_ascii_digit;
using base::is_ascii_lower;

// The defaults make a prop required. `max` counts only for Number, so an optional number spells
// out all four values, as `secondsToTitle` does with false and 3600.
struct PropSpec {
  std::string_view name;
  PropKind kind;
  bool required = true;
  double max = 0;
};

struct EventSpec {
  std::string_view name;
  std::vector<PropSpec> props;
};

// Entries must stand in the same order as the alternatives of `UsageEvent`, because
// `usage_event_name_of` uses the variant's index as the row. An entry put in the wrong place
// compiles but gives events each other's names.
const std::vector<EventSpec>& event_table() {
  static const std::vector<EventSpec> table = {
      {"app_started", {}},
      {"instance_created", {{"minecraft", PropKind::Minecraft}, {"loader", PropKind::Loader}}},
      {"game_launched",
       {{"minecraft", PropKind::Minecraft},
        {"loader", PropKind::Loader},
        {"ok", PropKind::Bool},
        {"errorCode", PropKind::Code, false},
        {"secondsToTitle", PropKind::Number, false, 3600}}},
      {"game_crashed", {{"minecraft", PropKind::Minecraft}, {"loader", PropKind::Loader}, {"causeCode", PropKind::Code}}},
      {"install_failed", {{"minecraft", PropKind::Minecraft}, {"loader", PropKind::Loader}, {"errorCode", PropKind::Code}}},
      {"modpack_installed", {{"projectId", PropKind::Project}}},
      {"import_used", {{"source", PropKind::Slug}}},
      {"share_created", {}},
      {"share_opened", {}},
      {"share_installed", {}},
      {"share_joined", {}},
      {"varu_game_joined", {{"game", PropKind::Slug}}},
      {"update_installed", {{"from", PropKind::LauncherVersion}, {"to", PropKind::LauncherVersion}}},
      {"language_changed", {{"language", PropKind::Language}}},
      {"feedback_sent", {{"kind", PropKind::FeedbackKind}}},
  };
  return table;
}

// Names the kind in a refusal; a Number shows its bound too, as in "Number(3600)".
std::string kind_name(const PropSpec& p) {
  switch (p.kind) {
    case PropKind::Code: return "Code";
    case PropKind::Slug: return "Slug";
    case PropKind::Project: return "Project";
    case PropKind::Loader: return "Loader";
    case PropKind::FeedbackKind: return "FeedbackKind";
    case PropKind::Minecraft: return "Minecraft";
    case PropKind::LauncherVersion: return "LauncherVersion";
    case PropKind::Language: return "Language";
    case PropKind::Number: return fmt::format("Number({})", p.max);
    case PropKind::Bool: return "Bool";
  }
  return {};
}

// An ASCII text of 1 to `max` characters: `first` holds for the first, `rest` for the others.
template <class First, class Rest>
bool ascii_text(std::string_view s, std::size_t max, First first, Rest rest) {
  // Refusing empty text first makes `front()` and `begin() + 1` valid below. The size is in bytes,
  // which equals characters here because the callers' tests accept only ASCII.
  if (s.empty() || s.size() > max) return false;
  if (!first(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(), rest);
}

// Compares exactly, so "Fabric" doesn't match "fabric".
bool one_of(std::string_view s, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), s) != values.end();
}

bool usage_prop_fits(const json::Value& value, PropKind kind, double max) {
  if (kind == PropKind::Bool) return value.is_bool();
  if (kind == PropKind::Number) {
    if (!value.is_number()) return false;
    const double d = *value.f64();
    // Both ends are included: for a `max` of 3600, 0, 12.5 and 3600 fit, while -1 and 3601 don't.
    return std::isfinite(d) && d >= 0 && d <= max;
  }
  // Bool and Number have returned by now; the kinds left are all texts.
  if (!value.is_string()) return false;
  const std::string s = *value.string();
  // Builds a test for letters, digits and the characters of `set`. The view is captured by value
  // and points at a literal, so it stays valid in the returned lambda.
  const auto in = [](std::string_view set) { return [set](char c) { return is_ascii_alnum(c) || set.find(c) != std::string_view::npos; }; };
  switch (kind) {
    case PropKind::Code: return ascii_text(s, 64, is_ascii_alnum, in("-.:_"));
    case PropKind::Slug: {
      const auto lower_digit = [](char c) { return is_ascii_lower(c) || is_ascii_digit(c); };
      return ascii_text(s, 32, lower_digit, [&](char c) { return lower_digit(c) || c == '-' || c == '.' || c == '_'; });
    }
    case PropKind::Project: return ascii_text(s, 16, is_ascii_alnum, is_ascii_alnum);
    case PropKind::Loader: return one_of(s, {"vanilla", "fabric", "quilt", "forge", "neoforge"});
    case PropKind::FeedbackKind: return one_of(s, {"idea", "bug"});
    case PropKind::Minecraft: return ascii_text(s, 32, is_ascii_alnum, in(" +-._"));
    case PropKind::LauncherVersion: return ascii_text(s, 32, is_ascii_alnum, in("+-."));
    case PropKind::Language: return security::language_tag(s, 3);
    default: return false;
  }
}

}  // namespace

// Returns the reason for a refusal, not a name; nothing means the record fits. The first failure
// wins, in the order name, time, props that are present, props that are missing. An event with
// both an unknown and a missing prop is therefore refused for the unknown one.
std::optional<std::string> usage_event_name(const Record& record) {
  const auto& table = event_table();
  const auto spec = std::find_if(table.begin(), table.end(), [&](const EventSpec& e) { return e.name == record.name; });
  if (spec == table.end()) return fmt::format("{} isn't a known event", record.name);
  if (!parse_rfc3339(record.at)) return fmt::format("{} isn't an RFC 3339 time", record.at);
  const json::Document doc = json::Document::from_json(nlohmann::ordered_json(record.props));
  const json::Value props = doc.root();
  if (const auto members = props.members()) {
    for (const json::Member m : *members) {
      const auto prop = std::find_if(spec->props.begin(), spec->props.end(), [&](const PropSpec& p) { return p.name == m.key; });
      if (prop == spec->props.end()) return fmt::format("{} isn't a prop of {}", m.key, record.name);
      const json::Value value = m.value();
      // A null counts as absent, so it passes here for any known prop. The loop over required
      // props below then refuses it where a value is needed: null is fine for `errorCode` of
      // `game_launched` but not of `install_failed`.
      if (!value.is_null() && !usage_prop_fits(value, prop->kind, prop->max))
        return fmt::format("{} = {} doesn't fit {}", m.key, json::write_canonical(value), kind_name(*prop));
    }
  }
  for (const auto& prop : spec->props) {
    if (!prop.required) continue;
    const auto value = props.find(prop.name);
    if (!value || value->is_null()) return fmt::format("{} needs {}", record.name, prop.name);
  }
  return std::nullopt;
}

// The view points at a literal in the static table, so it stays valid after `event` is gone.
std::string_view usage_event_name_of(const UsageEvent& event) { return event_table()[event.index()].name; }

Record usage_event_props(const UsageEvent& event, std::string at) {
  Record r;
  r.name = std::string(usage_event_name_of(event));
  r.at = std::move(at);
  auto& p = r.props;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // Picks events by their fields rather than their type: any struct with `minecraft` must
        // also have `loader`, or this won't compile.
        if constexpr (requires { e.minecraft; }) {
          p["minecraft"] = e.minecraft;
          p["loader"] = e.loader;
        }
        // Events without a branch keep only what was set above, which is right for those with no
        // further fields. A new event with fields of its own would compile without a branch, but
        // its props would be missing from the record.
        if constexpr (std::is_same_v<E, event::GameLaunched>) {
          p["ok"] = e.ok;
          // An unset optional leaves its key out instead of writing null.
          if (e.error_code) p["errorCode"] = *e.error_code;
          if (e.seconds_to_title) p["secondsToTitle"] = *e.seconds_to_title;
        } else if constexpr (std::is_same_v<E, event::GameCrashed>) {
          p["causeCode"] = e.cause_code;
        } else if constexpr (std::is_same_v<E, event::InstallFailed>) {
          p["errorCode"] = e.error_code;
        } else if constexpr (std::is_same_v<E, event::ModpackInstalled>) {
          p["projectId"] = e.project_id;
        } else if constexpr (std::is_same_v<E, event::ImportUsed>) {
          p["source"] = e.source;
        } else if constexpr (std::is_same_v<E, event::VaruGameJoined>) {
          p["game"] = e.game;
        } else if constexpr (std::is_same_v<E, event::UpdateInstalled>) {
          p["from"] = e.from;
          p["to"] = e.to;
        } else if constexpr (std::is_same_v<E, event::LanguageChanged>) {
          p["language"] = e.language;
        } else if constexpr (std::is_same_v<E, event::FeedbackSent>) {
          p["kind"] = e.kind;
        }
      },
      event);
  return r;
}

}  // namespace varu::core::telemetry
