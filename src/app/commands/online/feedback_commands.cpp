#include "app/commands/online/feedback_commands.h"

#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/service_api.h"
#include "core/log.h"
#include "core/telemetry/recording.h"
#include "core/telemetry/telemetry.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_summary.h"
#include "game/loader.h"
#include "game/state/game.h"
#include "online/feedback/client.h"
#include "online/feedback/report.h"

namespace varu::app {

namespace {

namespace json = core::json;

constexpr std::string_view kTarget = "varu_launcher_lib::feedback";

json::Read<FeedbackDraft> read_feedback_draft(const json::Value& v) {
  FeedbackDraft d;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "FeedbackDraft"},
      {json::custom(
           "kind",
           [&d](const json::Value& k) -> json::ReadStatus {
             d.kind = VARU_TRY(json::read_variant(k, {"bug", "idea"})) == 0 ? "bug" : "idea";
             return {};
           },
           true),
       json::required("text", d.text), json::field("instanceId", d.instance_id),
       json::field("launcherLog", d.launcher_log), json::field("instanceLog", d.instance_log),
       json::field("instanceInfo", d.instance_info)}));
  return d;
}

// A vote by id or key for this installation; without the service API the
// vote is unavailable (after the reference's form was checked).
CommandOutput vote(CommandCall& call, bool by_key, const std::string& reference, bool voted) {
  auto telemetry = VARU_TRY(call.state<core::telemetry::Telemetry>());
  auto api = call.app().state().try_get<ServiceApiClient>();
  const std::string install_id = telemetry->installation_id();
  return answer_status(online::varu_poll_vote(api.get(), by_key, reference, voted, install_id));
}

struct PollVoteArgs {
  std::string poll_id;
  bool voted;
};
constexpr auto kPollVoteParams =
    core::json::param_list<PollVoteArgs>(core::json::required_param<&PollVoteArgs::poll_id>("pollId"),
                                         core::json::required_param<&PollVoteArgs::voted>("voted"));

CommandOutput poll_vote_command(CommandCall& call, const PollVoteArgs& args) {
  auto id = args.poll_id;
  auto voted = args.voted;
  return vote(call, false, id, voted);
}

struct DemandVoteArgs {
  std::string key;
};
constexpr auto kDemandVoteParams =
    core::json::param_list<DemandVoteArgs>(core::json::required_param<&DemandVoteArgs::key>("key"));

CommandOutput demand_vote_command(CommandCall& call, const DemandVoteArgs& args) {
  auto key = args.key;
  return vote(call, true, key, true);
}

struct PollsListArgs {
  std::string lang;
};
constexpr auto kPollsListParams =
    core::json::param_list<PollsListArgs>(core::json::required_param<&PollsListArgs::lang>("lang"));

CommandOutput polls_list_command(CommandCall& call, const PollsListArgs& args) {
  auto lang = args.lang;
  auto api = call.app().state().try_get<ServiceApiClient>();
  // Without the service API the list fails with `feedback_unavailable`.
  std::string install_id;
  if (auto telemetry = call.app().state().try_get<core::telemetry::Telemetry>())
    install_id = telemetry->installation_id();
  return answer_result(online::fetch_polls(api.get(), install_id, lang), online::write_polls);
}

struct FeedbackSendArgs {
  ReadValue<read_feedback_draft> report;
};
constexpr auto kFeedbackSendParams =
    core::json::param_list<FeedbackSendArgs>(read_param<&FeedbackSendArgs::report, read_feedback_draft>("report"));

CommandOutput feedback_send_command(CommandCall& call, const FeedbackSendArgs& args) {
  auto draft = args.report;
  auto game = VARU_TRY(call.state<game::Game>());
  auto telemetry = VARU_TRY(call.state<core::telemetry::Telemetry>());
  auto api = call.app().state().try_get<ServiceApiClient>();

  online::FeedbackReport report;
  report.kind = draft.kind;
  auto text = online::checked_feedback_text(draft.text);
  if (!text) return command_failed(text.error());
  report.text = std::move(*text);

  std::optional<game::InstanceSummary> summary;
  if (draft.instance_id && (draft.instance_info || draft.instance_log)) {
    auto s = game::summary(*game, *draft.instance_id);
    if (!s) return command_failed(s.error());
    summary = std::move(*s);
  }
  const core::Paths& paths = game->paths();
  std::optional<std::string> log_instance;
  if (summary && draft.instance_log) log_instance = summary->id;
  report.logs = online::collect_feedback_logs(paths, draft.launcher_log, log_instance);
  report.install_id = telemetry->installation_id();
  report.system = telemetry->system();
  if (summary && draft.instance_info)
    report.instance = online::FeedbackInstance{.minecraft = summary->config.game_version,
                                               .loader = std::string(game::loader_name(summary->config.loader.kind)),
                                               .loader_version = summary->config.loader.version};

  auto id = online::send_feedback_report(api.get(), report);
  if (!id) return command_failed(id.error());
  core::log::info(kTarget, "feedback sent ({}, {} logs): {}", report.kind, report.logs.size(), *id);
  core::telemetry::record_usage_event(*telemetry, core::telemetry::event::FeedbackSent{report.kind});
  return answer_json(feedback_send_json(*id));
}

}  // namespace

nlohmann::ordered_json feedback_send_json(const std::string& id) { return nlohmann::ordered_json{{"id", id}}; }

void add_feedback_commands(CommandTable& table) {
  table.add("feedback_send", RunMode::Task, kFeedbackSendParams, feedback_send_command);
  table.add("poll_vote", RunMode::Task, kPollVoteParams, poll_vote_command);
  table.add("demand_vote", RunMode::Task, kDemandVoteParams, demand_vote_command);
  table.add("polls_list", RunMode::Task, kPollsListParams, polls_list_command);
}

}  // namespace varu::app
