/*
 * Turns a front end request into the first record of a new instance, and makes duplicates of
 * existing ones. A duplicate gets its id and record on the calling thread, while its files are
 * copied by a separate task, so the summary is returned without the copy's outcome.
 */
#include "game/instance/instance_create.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/util/blank.h"
#include "core/util/slug.h"
#include "core/util/time.h"
#include "game/instance/instance_ops.h"
#include "game/server_time/server_time_store.h"

namespace varu::game {

namespace json = core::json;

json::Read<CreateInstance> read_create_instance(const json::Value& v) {
  CreateInstance c;
  VARU_TRY_VOID(json::read_record(v, {.name = "CreateInstance"},
                                  {json::required("name", c.name), json::required("gameVersion", c.game_version),
                                   json::custom("loader",
                                                [&](const json::Value& l) -> json::ReadStatus {
                                                  // A null loader counts as a missing one, and
                                                  // config_for_create then uses the default. Any other
                                                  // value must decode, or the whole request fails.
                                                  if (l.is_null()) return {};
                                                  c.loader = VARU_TRY(read_instance_loader(l));
                                                  return {};
                                                }),
                                   json::field("icon", c.icon), json::field("group", c.group)}));
  return c;
}

InstanceConfig config_for_create(const CreateInstance& spec, std::string trimmed_name) {
  InstanceLoader loader = spec.loader.value_or(InstanceLoader{});
  if (loader.kind == Loader::Vanilla) loader.version.reset();
  InstanceConfig config = new_instance_config(std::move(trimmed_name), spec.game_version, loader);
  config.icon = spec.icon;
  if (spec.group && !core::is_ascii_blank(*spec.group)) config.group = spec.group;
  return config;
}

core::Result<InstanceSummary> duplicate_instance(const std::shared_ptr<Game>& game, std::string_view source_id,
                                                 std::string_view new_name) {
  const std::string name = VARU_TRY(validate_instance_name(new_name));
  InstanceConfig config = VARU_TRY(load(*game, source_id));
  config.name = name;
  config.created_at = core::now_rfc3339();
  config.last_played_at.reset();
  config.last_server.reset();
  config.playtime_seconds = 0;
  config.source.reset();
  config.imported_from.reset();
  // Runs before the copy because it picks the id: a taken slug "pack" becomes "pack-2", and both
  // the copied mark and the target folder depend on that. The name check and the load come
  // earlier, so a bad name or unknown source creates no folder.
  const std::string id = VARU_TRY(create(*game, core::slug_from_name(name), config));
  // The copy's logs are the source's: the backfill never reads them.
  game->server_time()->mark_instance_copied(id);
  const core::Paths& paths = game->paths();
  auto started = start_duplicate(game, id, paths.instance_dir(source_id), paths.instance_dir(id),
                                 core::Phrase{"copy", {{"name", name}}, fmt::format("Copying {}", name)});
  // When start_duplicate hands back a task that was already running, the state isn't announced
  // again.
  if (started.fresh) game->emit_instance_state(id, InstanceState::Installing);
  notify_changed(game);
  return summary(*game, id);
}

}  // namespace varu::game
