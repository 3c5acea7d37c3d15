// The answer of a compatibility check as the front end receives it: whether
// the change fits, the reasons it doesn't, the ways to go on (each naming
// the versions to install and the files to turn on or off), the mods held
// back below their newest version, and the warnings that block nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/resolve/why.h"

namespace varu::content {

// One version a plan installs.
struct PlannedInstall {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string version;  // the candidate's version label
  std::string channel;  // the version type, "release" when it has none
  std::optional<std::string> from;  // the label of the version installed now
  bool dependency = false;          // taken up only because something needs it
  bool operator==(const PlannedInstall&) const = default;
};

// The retarget plan's name for its changes.
using VersionChange = PlannedInstall;

// A content file to turn on or off.
struct FileRef {
  std::string file;  // on disk, ".disabled" included when turned off
  std::string title;
  bool operator==(const FileRef&) const = default;
};

enum class OptionKind : std::uint8_t { Asked, Version, WithOthers, Anyway, TurnOff, TurnOn, Repair };

// "asked", "version", "withOthers", "anyway", "turnOff", "turnOn", "repair".
std::string_view option_kind_name(OptionKind kind);

// One way to go on.
struct CheckOption {
  OptionKind kind = OptionKind::Asked;
  std::vector<PlannedInstall> installs;
  std::vector<FileRef> enable;
  std::vector<FileRef> disable;
  bool operator==(const CheckOption&) const = default;
};

// A mod installed or chosen below its most preferred version.
struct HeldBack {
  std::string project_id;
  std::string title;
  std::string version;  // the version taken, empty when none
  std::string newer;    // the preferred version that wasn't taken
  Why why;
  bool operator==(const HeldBack&) const = default;
};

struct CheckAnswer {
  bool checked = false;
  bool ok = false;
  std::vector<Why> problems;  // no repeats
  std::vector<CheckOption> options;
  std::vector<HeldBack> held_back;
  std::vector<Why> warnings;  // no repeats
  bool operator==(const CheckAnswer&) const = default;
};

// Each writes `key` into `object` with the list as an array, `[]` when empty.
void write_why_list(nlohmann::ordered_json& object, std::string_view key, const std::vector<Why>& problems);
void write_planned_installs(nlohmann::ordered_json& object, std::string_view key,
                            const std::vector<PlannedInstall>& installs);
void write_file_refs(nlohmann::ordered_json& object, std::string_view key, const std::vector<FileRef>& files);
// {kind, installs, enable (unless empty), disable (unless empty)}.
nlohmann::ordered_json check_option_json(const CheckOption& option);
// {projectId, title, version, newer, why}.
nlohmann::ordered_json held_back_json(const HeldBack& held);
// {checked, ok, problems, options, heldBack, warnings}.
nlohmann::ordered_json check_answer_json(const CheckAnswer& answer);

}  // namespace varu::content
