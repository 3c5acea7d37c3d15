/*
 * Connects the share-link commands of the UI to the functions that do the work. Each handler takes
 * the states it needs from the app, calls one function of the online or content code and turns its
 * result into the command's JSON answer. A state or target that can't be had ends the handler
 * early through VARU_TRY, before any work starts. Installing and pulling answer with a task that
 * carries on afterwards, while the other commands answer with their result. Creating and pushing a
 * link share one handler, and the function at the end makes all of this reachable by name.
 */
#include "app/commands/modpacks/share_links.h"

#include <memory>
#include <string>

#include "app/background_jobs.h"
#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "app/commands/modpacks/modpack_commands.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/service_api.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/share/draft.h"
#include "content/share/holders.h"
#include "content/share/update_plan.h"
#include "core/util/paths.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_and_task.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "online/account/account.h"
#include "online/account/stored_sign_in.h"
#include "online/share_code.h"
#include "online/share_links/check.h"
#include "online/share_links/deletion.h"
#include "online/share_links/events.h"
#include "online/share_links/install.h"
#include "online/share_links/open.h"
#include "online/share_links/publish.h"

namespace varu::app {

namespace {

// The order is part of the meaning: read_event_kind casts an index into this list straight to
// ShareEventKind, so both must be kept in the same order. "install", for example, becomes the
// enumerator with value 1.
constexpr std::string_view kEventKinds[] = {"open", "install", "join"};

// Text that isn't in the list comes back as a read error, so the cast below only sees an index
// within kEventKinds. The same list is passed to the parameter below, which keeps the stated
// choices and the accepted ones alike.
core::json::Read<online::ShareEventKind> read_event_kind(const core::json::Value& v) {
  auto index = core::json::read_variant(v, kEventKinds);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<online::ShareEventKind>(*index);
}

struct ShareOpenArgs {
  std::string link;
};
constexpr auto kShareOpenParams =
    core::json::param_list<ShareOpenArgs>(core::json::required_param<&ShareOpenArgs::link>("link"));

CommandOutput share_open_command(CommandCall& call, const ShareOpenArgs& args) {
  const auto link = args.link;
  auto game = VARU_TRY(call.state<game::Game>());
  auto modrinth = VARU_TRY(call.state<content::ModrinthClient>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  return answer_result(online::share_open(*links, *modrinth, *game, link),
                       [](const nlohmann::ordered_json& j) { return j; });
}

struct ShareEventArgs {
  std::string code;
  ReadValue<read_event_kind> kind;
};
constexpr auto kShareEventParams = core::json::param_list<ShareEventArgs>(
    core::json::required_param<&ShareEventArgs::code>("code"),
    read_param<&ShareEventArgs::kind, read_event_kind>("kind", core::json::ParamKind::Choice, kEventKinds));

CommandOutput share_event_command(CommandCall& call, const ShareEventArgs& args) {
  const auto code = args.code;
  const auto kind = args.kind;
  auto links = VARU_TRY(call.state<ShareLinksState>());
  // A code that isn't well formed is skipped without an error, and the answer is null either way.
  // The caller can't tell from it whether an event was counted.
  if (online::is_share_code(code)) online::count_share_event(*links, code, kind);
  return answer_null();
}

CommandOutput share_state_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // Needs only the game state and not ShareLinksState, unlike the commands that work with the link
  // service.
  return answer_result(content::share_state(*game, instance_id), [](const nlohmann::ordered_json& j) { return j; });
}

CommandOutput share_newer_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  return answer_result(online::share_newer(*links, *game, instance_id),
                       [](const std::optional<online::NewerShare>& newer) {
                         // No newer version is a normal outcome and answers null; a failed check
                         // goes out as an error instead. The caller can therefore tell "up to
                         // date" from "couldn't find out".
                         return newer ? online::newer_share_json(*newer) : nlohmann::ordered_json(nullptr);
                       });
}

CommandOutput share_delete_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  return answer_status(online::share_delete(*links, *game, instance_id));
}

CommandOutput share_delete_instance_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  // Passes the state handles themselves, where share_delete passes references to what they point
  // at, so the function called is able to hold on to both states.
  return answer_status(online::share_delete_instance(links, game, instance_id));
}

CommandOutput share_config_files_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(content::share_config_files(*game, instance_id),
                       [](const nlohmann::ordered_json& j) { return j; });
}

struct ShareDraftArgs {
  std::string instance_id;
  ReadValue<content::read_share_spec_parts> options;
};
// The options go through the same reader as those of share_create and share_push. What a draft
// accepts is thus read the same way when the link is published, and malformed options are refused
// before the handler runs.
constexpr auto kShareDraftParams = core::json::param_list<ShareDraftArgs>(
    core::json::required_param<&ShareDraftArgs::instance_id>("instanceId"),
    read_param<&ShareDraftArgs::options, content::read_share_spec_parts>("options"));

CommandOutput share_draft_command(CommandCall& call, const ShareDraftArgs& args) {
  const auto instance_id = args.instance_id;
  const auto options = args.options;
  auto game = VARU_TRY(call.state<game::Game>());
  auto modrinth = VARU_TRY(call.state<content::ModrinthClient>());
  // The instance's target is resolved before the draft is built; if that fails, its error is the
  // command's answer.
  const auto target = VARU_TRY(open_target(call, instance_id));
  return answer_result(content::build_share_draft(*game, *modrinth, target, instance_id, options),
                       content::share_draft_json);
}

struct ShareInstallArgs {
  std::string code;
  // Empty when the argument is left out. A blank string arrives here unchanged, so
  // start_share_install has to handle both; in either case the recipe's own name is used.
  std::optional<std::string> name;
};
constexpr auto kShareInstallParams =
    core::json::param_list<ShareInstallArgs>(core::json::required_param<&ShareInstallArgs::code>("code"),
                                             core::json::optional_param<&ShareInstallArgs::name>("name"));

// Answers with the new instance and the record of its task as soon as the task is started. A
// success here doesn't mean the files are in place: a later failure is reported through the task,
// and the instance may then be gone again.
CommandOutput share_install_command(CommandCall& call, const ShareInstallArgs& args) {
  const auto code = args.code;
  const auto name = args.name;
  const auto services = VARU_TRY(modpack_services(call));
  auto links = VARU_TRY(call.state<ShareLinksState>());
  return answer_result(online::start_share_install(services, links, code, name), [](const content::CreatedInstance& m) {
    return game::instance_and_task_json(m.instance, m.task);
  });
}

// The plan is worked out within the command and is itself the answer, so an instance without the
// records of a link is refused right here. share_pull only starts a task and reports the same
// refusal there.
CommandOutput share_plan_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  const auto services = VARU_TRY(modpack_services(call));
  auto links = VARU_TRY(call.state<ShareLinksState>());
  const auto target = VARU_TRY(open_target(call, instance_id));
  return answer_result(online::run_share_plan(services, *links, target, instance_id), content::write_update_plan);
}

struct SharePullArgs {
  std::string instance_id;
  std::optional<content::UpdateChoices> choices;
};
constexpr auto kSharePullParams =
    core::json::param_list<SharePullArgs>(core::json::required_param<&SharePullArgs::instance_id>("instanceId"),
                                          core::json::optional_param<&SharePullArgs::choices>("choices"));

CommandOutput share_pull_command(CommandCall& call, const SharePullArgs& args) {
  const auto instance_id = args.instance_id;
  const auto choices = args.choices;
  const auto services = VARU_TRY(modpack_services(call));
  auto links = VARU_TRY(call.state<ShareLinksState>());
  const auto target = VARU_TRY(open_target(call, instance_id));
  // Left-out choices become a default UpdateChoices, so the pull can be started without the player
  // having decided anything.
  return answer_result(
      online::start_share_pull(services, links, target, instance_id, choices.value_or(content::UpdateChoices{})),
      [](const content::ModpackTaskStart& s) { return core::write_task_record_json(s.task); });
}

// The online account's access token for a new link: asked for only while
// signed in; a failure counts as none.
online::ShareTokenLookup account_token(const CommandCall& call) {
  auto account = call.app().state().try_get<online::VaruAccount>();
  // Without an account state the lookup itself is empty, which is different from a lookup that
  // runs and finds no token. Whoever receives it has to allow for both.
  if (!account) return {};
  // The lambda keeps its own copy of the account handle, because it may run after this function
  // has returned. Whether the player is signed in is checked on each run, so a sign-out in between
  // is noticed.
  return [account]() -> std::optional<auth::SecretText> {
    if (!online::varu_account_snapshot(*account).signed_in) return std::nullopt;
    auto token = online::varu_account_access_token(*account, false);
    if (!token || token->empty()) return std::nullopt;
    return std::move(*token);
  };
}

// share_create (a new link) and share_push (a new version of the link):
// the same arguments and states.
struct PublishArgs {
  std::string instance_id;
  ReadValue<content::read_share_spec_parts> options;
};
constexpr auto kPublishParams =
    core::json::param_list<PublishArgs>(core::json::required_param<&PublishArgs::instance_id>("instanceId"),
                                        read_param<&PublishArgs::options, content::read_share_spec_parts>("options"));

// Does the work of both share_create and share_push; `create` picks which one. All states are
// fetched before the choice, so the two commands fail alike when one of them is missing.
CommandOutput publish_command(CommandCall& call, const PublishArgs& args, bool create) {
  const auto& instance_id = args.instance_id;
  const auto& options = args.options;
  auto game = VARU_TRY(call.state<game::Game>());
  auto modrinth = VARU_TRY(call.state<content::ModrinthClient>());
  auto services = VARU_TRY(call.state<GameServices>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  // Only the chosen side of the conditional is evaluated, so the account's token lookup is made
  // for a new link and not for a push. Both sides give the same kind of result, which one writer
  // turns into the answer.
  return answer_result(create ? online::share_create(*links, *game, *modrinth, *services->probes, instance_id, options,
                                                     account_token(call))
                              : online::share_push(*links, *game, *modrinth, *services->probes, instance_id, options),
                       content::write_sent_record);
}

struct ShareCheckArgs {
  std::string code;
};
constexpr auto kShareCheckParams =
    core::json::param_list<ShareCheckArgs>(core::json::required_param<&ShareCheckArgs::code>("code"));

CommandOutput share_check_command(CommandCall& call, const ShareCheckArgs& args) {
  const auto code = args.code;
  auto core = VARU_TRY(call.state<CoreState>());
  auto modrinth = VARU_TRY(call.state<content::ModrinthClient>());
  auto links = VARU_TRY(call.state<ShareLinksState>());
  // GameServices may be missing; the process-wide endpoints are then used, as in log_share.
  const auto services = call.app().state().try_get<GameServices>();
  // Collects what the check needs to look up and read mod jars. The cache directory is derived
  // from the core's root, so the command works without the game state; it takes a link's code and
  // no instance.
  const online::ShareCheckServices checking{
      .modrinth = modrinth,
      .http = core->http().client,
      .downloads = core->downloader(),
      .cache_dir = core::Paths{core->root()}.cache_dir(),
      .endpoints = services ? services->endpoints : core::Endpoints::process(),
  };
  return answer_result(online::share_check(*links, checking, code), content::serialize_file_problems);
}

// The command table calls a handler with the call and its arguments only, so this and
// share_push_command exist to fix the `create` flag.
CommandOutput share_create_command(CommandCall& call, const PublishArgs& args) {
  return publish_command(call, args, true);
}

CommandOutput share_push_command(CommandCall& call, const PublishArgs& args) {
  return publish_command(call, args, false);
}

}  // namespace

// The names are what callers send, so changing one breaks them. Each parameter list must read the
// same argument struct its handler takes, which is why commands that need just an instance can
// share kInstanceParams, and create and push share kPublishParams.
void register_share_link_commands(CommandTable& table) {
  table.add("share_open", RunMode::Task, kShareOpenParams, share_open_command);
  table.add("share_event", RunMode::Task, kShareEventParams, share_event_command);
  table.add("share_state", RunMode::Task, kInstanceParams, share_state_command);
  table.add("share_newer", RunMode::Task, kInstanceParams, share_newer_command);
  table.add("share_delete", RunMode::Task, kInstanceParams, share_delete_command);
  table.add("share_delete_instance", RunMode::Task, kInstanceParams, share_delete_instance_command);
  table.add("share_config_files", RunMode::Task, kInstanceParams, share_config_files_command);
  table.add("share_draft", RunMode::Task, kShareDraftParams, share_draft_command);
  table.add("share_install", RunMode::Task, kShareInstallParams, share_install_command);
  table.add("share_plan", RunMode::Task, kInstanceParams, share_plan_command);
  table.add("share_pull", RunMode::Task, kSharePullParams, share_pull_command);
  table.add("share_create", RunMode::Task, kPublishParams, share_create_command);
  table.add("share_push", RunMode::Task, kPublishParams, share_push_command);
  table.add("share_check", RunMode::Task, kShareCheckParams, share_check_command);
}

}  // namespace varu::app
