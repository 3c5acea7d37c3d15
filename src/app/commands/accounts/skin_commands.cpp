/*
 * Serves the skin library and the wardrobe of an account as commands with JSON answers. Library
 * commands work on the SkinLibrary from the call's state; wardrobe commands send a request through
 * auth::skins::apply for an account in the Accounts store, and answer with the wardrobe that comes
 * back. account_skin_apply joins the two: it reads a skin from the library under its lock, then
 * uploads it to the account.
 */
#include "app/commands/accounts/skin_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_params.h"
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
// null (null or no key is none, as for any optional param).
core::json::Read<std::optional<auth::SkinVariant>> read_variant(const core::json::Value& v) {
  // Stays empty for a shape that isn't accepted, such as 7 or {"slim":1}, so those fall through to
  // the error at the end.
  std::string name;
  if (v.is_string()) {
    name = v.string().value_or("");
  } else if (auto members = v.object(); members && members->size() == 1 && members->front().value().is_null()) {
    name = std::string(members->front().key);
  }
  // The match is exact: "slim" passes, "Slim" is refused.
  if (name == "classic") return std::optional(auth::SkinVariant::Classic);
  if (name == "slim") return std::optional(auth::SkinVariant::Slim);
  // The message quotes the value as JSON, so a string keeps its quotes: Slim gives unknown variant
  // `"Slim"` and 7 gives `7`. A value that can't be converted is shown as null.
  return std::unexpected(
      core::json::ReadError{fmt::format("unknown variant `{}`, expected `classic` or `slim`",
                                        v.to_json(core::json::Duplicates::LastWins).value_or(nullptr).dump())});
}
// Must name the same words read_variant accepts; a new model needs both changed.
constexpr std::string_view kVariantWords[] = {"classic", "slim"};

// The skin name a file suggests: its file name without the last extension,
// "_" and "-" read as spaces.
std::string name_from_path(const std::filesystem::path& path) {
  const auto file = path.filename();
  // A path ending in a slash has an empty file name. Such paths suggest no name, and the caller
  // gets an empty string.
  if (file.empty() || file == "." || file == "..") return {};
  // File names on Linux are plain bytes and needn't be UTF-8, while dumping invalid UTF-8 as JSON
  // throws by default.
  std::string stem = core::utf8_lossy(file.string());
  const auto dot = stem.rfind('.');
  // Only the last extension goes: "a.b.png" gives "a.b". A dot in first place is kept, so ".png"
  // stays ".png" instead of becoming empty.
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  // Going byte by byte is fine in UTF-8, where the bytes of a longer character are never "_" or
  // "-". "cool_blue-skin.png" ends as "cool blue skin".
  for (char& c : stem)
    if (c == '_' || c == '-') c = ' ';
  return stem;
}

namespace json = core::json;

struct SkinFile {
  std::string path;
};
constexpr auto kSkinFile = json::param_list<SkinFile>(json::required_param<&SkinFile::path>("path"));

// Both changes are optional: an update without a name keeps the current one.
struct SkinUpdate {
  std::string skin_id;
  std::optional<std::string> name;
  std::optional<auth::SkinVariant> variant;
};
// The variant has a reader of its own because it may come as a string or as an object, which a
// plain optional parameter wouldn't take.
constexpr auto kSkinUpdate = json::param_list<SkinUpdate>(
    json::required_param<&SkinUpdate::skin_id>("skinId"), json::optional_param<&SkinUpdate::name>("name"),
    read_param<&SkinUpdate::variant, read_variant, false>("variant", json::ParamKind::Choice, kVariantWords));

struct SkinId {
  std::string skin_id;
};
constexpr auto kSkinId = json::param_list<SkinId>(json::required_param<&SkinId::skin_id>("skinId"));

struct PlayerName {
  std::string name;
};
constexpr auto kPlayerName = json::param_list<PlayerName>(json::required_param<&PlayerName::name>("name"));

// No cape_id means hide the cape. An empty string is still a value and is sent as a cape to set.
struct CapeSet {
  std::string account_id;
  std::optional<std::string> cape_id;
};
constexpr auto kCapeSet = json::param_list<CapeSet>(json::required_param<&CapeSet::account_id>("accountId"),
                                                    json::optional_param<&CapeSet::cape_id>("capeId"));

struct SkinApply {
  std::string account_id;
  std::string skin_id;
};
constexpr auto kSkinApply = json::param_list<SkinApply>(json::required_param<&SkinApply::account_id>("accountId"),
                                                        json::required_param<&SkinApply::skin_id>("skinId"));

CommandOutput skins_list(CommandCall& call) {
  auto library = VARU_TRY(call.state<SkinLibrary>());
  auto views = auth::skins::list(*library);
  if (!views) return command_failed(views.error());
  // Started as an array so that an empty library answers "[]"; a default JSON value would answer
  // "null".
  auto out = nlohmann::ordered_json::array();
  for (const auto& v : *views) out.push_back(auth::skins::skin_view_json(v));
  return out.dump();
}

CommandOutput skin_add_file(CommandCall& call, const SkinFile& args) {
  auto library = VARU_TRY(call.state<SkinLibrary>());
  const std::filesystem::path path = args.path;
  auto bytes = auth::skins::read_skin_file(path);
  if (!bytes) return command_failed(bytes.error());
  // No variant is passed, as the command has no parameter for it. Adding the same file again
  // answers with the same skin rather than a second copy.
  return view_answer(auth::skins::add_file(*library, *bytes, name_from_path(path), std::nullopt));
}

CommandOutput skin_update(CommandCall& call, const SkinUpdate& args) {
  auto library = VARU_TRY(call.state<SkinLibrary>());
  return view_answer(auth::skins::update(*library, args.skin_id, args.name, args.variant));
}

CommandOutput skin_delete(CommandCall& call, const SkinId& args) {
  auto library = VARU_TRY(call.state<SkinLibrary>());
  if (auto gone = auth::skins::remove(*library, args.skin_id); !gone) return command_failed(gone.error());
  return answer_null();
}

// Needs both states: the library receives the skin, and the account store is what add_player looks
// the player up with.
CommandOutput skin_add_player(CommandCall& call, const PlayerName& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  auto library = VARU_TRY(call.state<SkinLibrary>());
  return view_answer(auth::skins::add_player(*store, *library, args.name));
}

CommandOutput account_wardrobe(CommandCall& call, const AccountArgs& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  return wardrobe_answer(auth::skins::apply(*store, args.account_id, auth::skins::request::Fetch{}));
}

CommandOutput account_skin_reset(CommandCall& call, const AccountArgs& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  return wardrobe_answer(auth::skins::apply(*store, args.account_id, auth::skins::request::ResetSkin{}));
}

CommandOutput account_cape_set(CommandCall& call, const CapeSet& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  // Tests whether a value is there, not whether it is empty, which keeps "" apart from null.
  if (args.cape_id)
    return wardrobe_answer(auth::skins::apply(*store, args.account_id, auth::skins::request::SetCape{*args.cape_id}));
  return wardrobe_answer(auth::skins::apply(*store, args.account_id, auth::skins::request::HideCape{}));
}

CommandOutput account_skin_apply(CommandCall& call, const SkinApply& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  auto library = VARU_TRY(call.state<SkinLibrary>());
  const std::string& skin_id = args.skin_id;
  // Gathers all that the upload needs into a value of its own, so nothing refers to the library's
  // data once the lambda returns. Being called on the spot, it also limits the lock to this block.
  auto upload = [&]() -> core::Result<auth::skins::request::UploadSkin> {
    // Held from reading the list to reading the picture, so that the entry's variant and the
    // file's bytes belong together. It is released before the network request, which would
    // otherwise block the library for as long as the service takes.
    auto guard = library->lock().lock(core::async::Until::forever());
    const auto file = VARU_TRY(auth::skins::load_library(*library));
    auto entry = std::find_if(file.skins.begin(), file.skins.end(), [&](const auto& e) { return e.id == skin_id; });
    // The id must be in the library's list; a picture file alone in the folder isn't enough.
    if (entry == file.skins.end()) return core::fail(core::CoreError::not_found("This skin"));
    const auto path = auth::skins::skin_file_name(library->folder(), skin_id);
    auto bytes = VARU_TRY(auth::skins::read_skin_file(path));
    // The request carries the arm model as a flag: true for slim, false for any other variant.
    return auth::skins::request::UploadSkin{entry->variant == auth::SkinVariant::Slim, std::move(bytes)};
  }();
  if (!upload) return command_failed(upload.error());
  // The file on disk may have been replaced since it was added, so it is checked again here. This
  // comes before apply looks at the account, so a bad picture is reported first even for an
  // offline account.
  if (auto checked = auth::skins::check_png(upload->png); !checked) return command_failed(checked.error());
  return wardrobe_answer(auth::skins::apply(*store, args.account_id, *upload));
}

}  // namespace

// The names are what the front end calls, and each parameter list must match the argument struct
// of the handler beside it.
void add_skin_commands(CommandTable& table) {
  table.add("skins_list", RunMode::Task, skins_list);
  table.add("skin_add_file", RunMode::Task, kSkinFile, skin_add_file);
  table.add("skin_update", RunMode::Task, kSkinUpdate, skin_update);
  table.add("skin_delete", RunMode::Task, kSkinId, skin_delete);
  table.add("skin_add_player", RunMode::Task, kPlayerName, skin_add_player);
  table.add("account_wardrobe", RunMode::Task, kAccountParams, account_wardrobe);
  table.add("account_skin_reset", RunMode::Task, kAccountParams, account_skin_reset);
  table.add("account_cape_set", RunMode::Task, kCapeSet, account_cape_set);
  table.add("account_skin_apply", RunMode::Task, kSkinApply, account_skin_apply);
}

}  // namespace varu::app
