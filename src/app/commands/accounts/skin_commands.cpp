#include "app/commands/accounts/skin_commands.h"

#include <nlohmann/json.hpp>

#include "auth/profile.h"
#include "auth/skin_library.h"
#include "auth/skins.h"
#include "core/util/utf8.h"

namespace varu::app {

namespace {

using auth::accounts::Accounts;
using auth::skins::SkinLibrary;

CommandOutput view_answer(const core::Result<auth::skins::SkinView>& view) {
  if (!view) return command_failed(view.error());
  return auth::skins::skin_view_json(*view).dump();
}

CommandOutput wardrobe_answer(const core::Result<auth::skins::Wardrobe>& w) {
  if (!w) return command_failed(w.error());
  return auth::skins::serialize_wardrobe(*w).dump();
}

// `variant`: "classic" or "slim", the same as an object with that one key and
// null, or null / no key for none.
std::expected<std::optional<auth::SkinVariant>, CommandFailure> variant_arg(const CommandCall& call) {
  const auto v = call.member("variant");
  if (!v || v->is_null()) return std::optional<auth::SkinVariant>();
  std::string name;
  if (v->is_string()) {
    name = v->string().value_or("");
  } else if (auto members = v->object(); members && members->size() == 1 && members->front().value().is_null()) {
    name = std::string(members->front().key);
  }
  if (name == "classic") return std::optional(auth::SkinVariant::Classic);
  if (name == "slim") return std::optional(auth::SkinVariant::Slim);
  return refuse(fmt::format("invalid args `variant` for command `{}`: unknown variant `{}`, expected `classic` or `slim`",
                            call.name(), v->to_json(core::json::Duplicates::LastWins).value_or(nullptr).dump()));
}

// The skin name a file suggests: its file name without the last extension,
// "_" and "-" read as spaces.
std::string name_from_path(const std::filesystem::path& path) {
  const auto file = path.filename();
  if (file.empty() || file == "." || file == "..") return {};
  std::string stem = core::utf8_lossy(file.string());
  const auto dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  for (char& c : stem)
    if (c == '_' || c == '-') c = ' ';
  return stem;
}

}  // namespace

void add_skin_commands(CommandTable& table) {
  table.add("skins_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto library = VARU_TRY(call.state<SkinLibrary>());
    auto views = auth::skins::list(*library);
    if (!views) return command_failed(views.error());
    auto out = nlohmann::ordered_json::array();
    for (const auto& v : *views) out.push_back(auth::skins::skin_view_json(v));
    return out.dump();
  });
  table.add("skin_add_file", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto library = VARU_TRY(call.state<SkinLibrary>());
    const std::filesystem::path path = VARU_TRY(call.arg<std::string>("path"));
    auto bytes = auth::skins::read_skin_file(path);
    if (!bytes) return command_failed(bytes.error());
    return view_answer(auth::skins::add_file(*library, *bytes, name_from_path(path), std::nullopt));
  });
  table.add("skin_update", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto library = VARU_TRY(call.state<SkinLibrary>());
    const auto id = VARU_TRY(call.arg<std::string>("skinId"));
    const auto name = VARU_TRY(call.optional_arg<std::string>("name"));
    const auto variant = VARU_TRY(variant_arg(call));
    return view_answer(auth::skins::update(*library, id, name, variant));
  });
  table.add("skin_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto library = VARU_TRY(call.state<SkinLibrary>());
    const auto id = VARU_TRY(call.arg<std::string>("skinId"));
    if (auto gone = auth::skins::remove(*library, id); !gone) return command_failed(gone.error());
    return answer_null();
  });
  table.add("skin_add_player", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    auto library = VARU_TRY(call.state<SkinLibrary>());
    const auto name = VARU_TRY(call.arg<std::string>("name"));
    return view_answer(auth::skins::add_player(*store, *library, name));
  });
  table.add("account_wardrobe", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    return wardrobe_answer(auth::skins::apply(*store, id, auth::skins::request::Fetch{}));
  });
  table.add("account_skin_reset", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    return wardrobe_answer(auth::skins::apply(*store, id, auth::skins::request::ResetSkin{}));
  });
  table.add("account_cape_set", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    const auto cape = VARU_TRY(call.optional_arg<std::string>("capeId"));
    if (cape) return wardrobe_answer(auth::skins::apply(*store, id, auth::skins::request::SetCape{*cape}));
    return wardrobe_answer(auth::skins::apply(*store, id, auth::skins::request::HideCape{}));
  });
  table.add("account_skin_apply", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    auto library = VARU_TRY(call.state<SkinLibrary>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    const auto skin_id = VARU_TRY(call.arg<std::string>("skinId"));
    auto upload = [&]() -> core::Result<auth::skins::request::UploadSkin> {
      auto guard = library->lock().lock(core::async::Until::forever());
      const auto file = VARU_TRY(auth::skins::load_library(*library));
      auto entry = std::find_if(file.skins.begin(), file.skins.end(),
                                [&](const auto& e) { return e.id == skin_id; });
      if (entry == file.skins.end()) return core::fail(core::CoreError::not_found("This skin"));
      const auto path = auth::skins::skin_file_name(library->folder(), skin_id);
      auto bytes = VARU_TRY(auth::skins::read_skin_file(path));
      return auth::skins::request::UploadSkin{entry->variant == auth::SkinVariant::Slim, std::move(bytes)};
    }();
    if (!upload) return command_failed(upload.error());
    if (auto checked = auth::skins::check_png(upload->png); !checked) return command_failed(checked.error());
    return wardrobe_answer(auth::skins::apply(*store, id, *upload));
  });
}

}  // namespace varu::app
