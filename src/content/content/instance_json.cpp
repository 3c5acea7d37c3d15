/*
 * Turns the text of an instance.json into a content target. instance_json_read fetches the file
 * and gives a missing one its own error; instance_json_target parses the text, resolves the loader
 * name and hands everything to icon_cache_dir. A record of the wrong shape is a JSON error, while
 * a well-formed one with an unknown loader name is invalid data.
 */
#include "content/content/instance_json.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"
#include "game/loader.h"

namespace varu::content {

namespace json = core::json;

namespace {

constexpr std::string_view kUntaggedLoader = "data did not match any variant of untagged enum LoaderJson";

struct InstanceJson {
  std::string game_version;
  std::optional<LoaderJson> loader;
};

json::Read<LoaderJson> loader_object(const json::Value& v) {
  LoaderJson l;
  VARU_TRY_VOID(json::read_record(v, {.name = "LoaderJson", .positional = false},
                                  {json::required("kind", l.kind), json::field("version", l.version)}));
  return l;
}

// Null gives none; a text is the plain name; an object needs "kind" (other
// keys skipped, a repeated key refused). Anything else is "data did not
// match any variant of untagged enum LoaderJson".
json::Read<std::optional<LoaderJson>> loader_json_parse(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return LoaderJson{.kind = *v.string()};
  if (v.is_object())
    if (auto object = loader_object(v)) return std::move(*object);
  // An object that loader_object refuses also ends here: its own error is dropped, so a missing
  // "kind" gives the same message as a number or a list.
  return std::unexpected(v.error(std::string(kUntaggedLoader)));
}

}  // namespace

core::Result<ContentTarget> instance_json_target(const core::Paths& paths, std::string_view id, std::string_view text,
                                                 const std::filesystem::path& path) {
  const std::string context = path.string();
  const auto read = [](const json::Value& v) -> json::Read<InstanceJson> {
    InstanceJson r;
    VARU_TRY_VOID(json::read_record(v, {.name = "InstanceJson", .positional = false},
                                    {json::required("gameVersion", r.game_version),
                                     json::custom("loader", [&r](const json::Value& l) -> json::ReadStatus {
                                       // Null and a missing key both leave r.loader empty, which
                                       // becomes Vanilla below.
                                       r.loader = VARU_TRY(loader_json_parse(l));
                                       return {};
                                     })}));
    return r;
  };
  InstanceJson record = VARU_TRY(json::read_document(text, context, read));
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> version;
  if (record.loader) {
    const auto named = game::loader_from_name_loose(record.loader->kind);
    if (!named) {
      return core::fail(
          core::CoreError::invalid_data(context, fmt::format("unknown loader \"{}\"", record.loader->kind)));
    }
    loader = *named;
    // Only the object form can carry a version; a plain name leaves it unset.
    version = std::move(record.loader->version);
  }
  return icon_cache_dir(paths, id, std::move(record.game_version), loader, std::move(version));
}

core::Result<ContentTarget> instance_json_read(const core::Paths& paths, std::string_view id) {
  const std::filesystem::path path = game::instance_json_path(paths, id);
  auto text = core::read_whole_file(path);
  if (!text) {
    // Only a missing file is reported by instance id; other read failures, such as a directory at
    // that path, keep their own error.
    if (core::is_not_found(text.error()))
      return core::fail(core::CoreError::not_found(fmt::format("The instance \"{}\"", id)));
    return core::fail(std::move(text.error()));
  }
  return instance_json_target(paths, id, *text, path);
}

}  // namespace varu::content
