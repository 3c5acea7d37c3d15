/*
 * Turns a compatibility answer and its parts into JSON. Each record type has a `Writer`
 * specialization that lists its keys, and `write_as` picks the right one for a single record or
 * for the elements of a list, so an answer is written by nesting these writers. The
 * specializations must stand before the functions that use them, since a template can't be
 * specialized after it has been instantiated. `ordered_json` keeps insertion order, so the order
 * of the fields here is the order in the output.
 */
#include "content/compat/check_answer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "core/json/record_fields.h"

namespace varu::content {
namespace {

// Indexed by the enum's numeric value, so the order must follow `OptionKind`: `TurnOff` is 4 and
// finds "turnOff".
constexpr std::array<std::string_view, 7> kOptionKindNames = {"asked",   "version", "withOthers", "anyway",
                                                              "turnOff", "turnOn",  "repair"};

}  // namespace
}  // namespace varu::content

namespace varu::core::json {

// The answer's parts as their lists hold them.
template <>
struct Writer<content::Why> {
  static ordered_json write(const content::Why& why) { return content::why_json(why); }
};

// {projectId, versionId, title, version, channel ("release" when empty),
// from (only when installed), dependency}.
template <>
struct Writer<content::PlannedInstall> {
  static ordered_json write(const content::PlannedInstall& install) {
    // An unset `from` leaves its key out, while `dependency` is written even when false.
    return WriteFields{
        rows::field("projectId", install.project_id),
        rows::field("versionId", install.version_id),
        rows::field("title", install.title),
        rows::field("version", install.version),
        rows::written("channel",
                      [&install](ordered_json& o) {
                        // `install_choice` already fills in "release", but an install built by
                        // hand can have an empty channel.
                        o["channel"] = install.channel.empty() ? std::string("release") : install.channel;
                      }),
        rows::field("from", install.from),
        rows::field("dependency", install.dependency),
    }
        .write();
  }
};

template <>
struct Writer<content::FileRef> {
  static ordered_json write(const content::FileRef& file) {
    return WriteFields{rows::field("file", file.file), rows::field("title", file.title)}.write();
  }
};

// The file lists left out when empty.
template <>
struct Writer<content::CheckOption> {
  static ordered_json write(const content::CheckOption& option) {
    // `installs` stays as `[]` when empty; only `enable` and `disable` are omitted, so a bare
    // option has just two keys.
    return WriteFields{
        rows::variant("kind", option.kind, content::kOptionKindNames, rows::Need::Required),
        rows::field("installs", option.installs),
        rows::field("enable", option.enable, rows::Omit::Default),
        rows::field("disable", option.disable, rows::Omit::Default),
    }
        .write();
  }
};

template <>
struct Writer<content::HeldBack> {
  static ordered_json write(const content::HeldBack& held) {
    return WriteFields{
        rows::field("projectId", held.project_id),
        rows::field("title", held.title),
        rows::field("version", held.version),
        rows::field("newer", held.newer),
        rows::written("why", [&held](ordered_json& o) { o["why"] = content::why_json(held.why); }),
    }
        .write();
  }
};

}  // namespace varu::core::json

namespace varu::content {

using nlohmann::ordered_json;

// The index isn't checked, so `kind` must be one of the declared enumerators.
std::string_view option_kind_name(OptionKind kind) { return kOptionKindNames[static_cast<std::size_t>(kind)]; }

// Like the two writers below, this replaces whatever `object` already holds under `key` and leaves
// its other keys alone.
void write_why_list(ordered_json& object, std::string_view key, const std::vector<Why>& problems) {
  object[std::string(key)] = core::json::write_as(problems);
}

void write_planned_installs(ordered_json& object, std::string_view key, const std::vector<PlannedInstall>& installs) {
  object[std::string(key)] = core::json::write_as(installs);
}

void write_file_refs(ordered_json& object, std::string_view key, const std::vector<FileRef>& files) {
  object[std::string(key)] = core::json::write_as(files);
}

ordered_json check_option_json(const CheckOption& option) { return core::json::write_as(option); }

ordered_json held_back_json(const HeldBack& held) { return core::json::write_as(held); }

// None of these keys is ever left out, so a default answer still has six: two false flags and four
// empty arrays.
ordered_json check_answer_json(const CheckAnswer& answer) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::field("checked", answer.checked),
      rows::field("ok", answer.ok),
      rows::field("problems", answer.problems),
      rows::field("options", answer.options),
      rows::field("heldBack", answer.held_back),
      rows::field("warnings", answer.warnings),
  }
      .write();
}

}  // namespace varu::content
