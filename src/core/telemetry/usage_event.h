// The closed vocabulary of usage data: the typed events, the queued Record
// form, and the check every record passes before it is queued or sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/document.h"

namespace varu::core::telemetry {

// One queued usage event. `props` is a JSON object (members kept in byte
// order of their names).
struct Record {
  std::string name;
  std::string at;  // RFC 3339
  nlohmann::json props = nlohmann::json::object();
  bool operator==(const Record&) const = default;
};

namespace event {
struct AppStarted {};
struct InstanceCreated {
  std::string minecraft, loader;
};
struct GameLaunched {
  std::string minecraft, loader;
  bool ok = false;
  std::optional<std::string> error_code;
  std::optional<std::uint64_t> seconds_to_title;
};
struct GameCrashed {
  std::string minecraft, loader, cause_code;
};
struct InstallFailed {
  std::string minecraft, loader, error_code;
};
struct ModpackInstalled {
  std::string project_id;
};
struct ImportUsed {
  std::string source;
};
struct ShareCreated {};
struct ShareOpened {};
struct ShareInstalled {};
struct ShareJoined {};
struct VaruGameJoined {
  std::string game;
};
struct UpdateInstalled {
  std::string from, to;
};
struct LanguageChanged {
  std::string language;
};
struct FeedbackSent {
  std::string kind;
};
}  // namespace event

using UsageEvent =
    std::variant<event::AppStarted, event::InstanceCreated, event::GameLaunched, event::GameCrashed,
                 event::InstallFailed, event::ModpackInstalled, event::ImportUsed, event::ShareCreated,
                 event::ShareOpened, event::ShareInstalled, event::ShareJoined, event::VaruGameJoined,
                 event::UpdateInstalled, event::LanguageChanged, event::FeedbackSent>;

enum class PropKind { Code, Slug, Project, Loader, FeedbackKind, Minecraft, LauncherVersion, Language, Number, Bool };

// The event's name, as queued and sent.
std::string_view usage_event_name_of(const UsageEvent& event);

// The Record of an event at the given time.
Record usage_event_props(const UsageEvent& event, std::string at);

// Checks a record against the vocabulary: nothing when it may be queued,
// else the reason.
std::optional<std::string> usage_event_name(const Record& record);

}  // namespace varu::core::telemetry
