/*
 * Lets the page watch a test client live: a watch command finds the client through the dev host,
 * starts the stream and answers with a watch id, after which frames reach the page as events. Two
 * numbers are in play and must not be mixed up. The channel is picked by the page and tags each
 * event, while the watch id comes from the answer and names the view in later commands. Those
 * commands find the running view through the shared ClientWatches.
 */
#include "app/commands/dev/dev_clients.h"

#include <nlohmann/json.hpp>

#include <span>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dev/dev_commands.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dispatcher.h"
#include "base/base64.h"

namespace varu::app {

nlohmann::ordered_json client_frame_event(std::uint64_t channel, std::string_view bytes) {
  // Frames are binary and JSON text can't hold arbitrary bytes, hence the base64: channel 7 with
  // the bytes "one" becomes {"channel":7,"frame":"b25l"}.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return nlohmann::ordered_json{{"channel", channel}, {"frame", base::base64_encode({data, bytes.size()})}};
}

// The page tells the last message from a frame by its key, "end" in place of "frame".
nlohmann::ordered_json client_frame_end_event(std::uint64_t channel, const nlohmann::ordered_json& message) {
  return nlohmann::ordered_json{{"channel", channel}, {"end", message}};
}

bool EventFrameChannel::send_binary(std::string bytes) {
  return app_.emit(kClientFrameEvent, client_frame_event(channel_, bytes));
}

bool EventFrameChannel::send_json(const nlohmann::ordered_json& message) {
  return app_.emit(kClientFrameEvent, client_frame_end_event(channel_, message));
}

core::Result<std::uint64_t> dev_client_watch(HostClient& host, std::shared_ptr<dev::ClientWatches> watches,
                                             const dev::LiveViewRequest& request,
                                             std::shared_ptr<dev::FrameChannel> on_frame) {
  // The list is fetched for every watch instead of being kept, so a client is looked up among
  // those the host knows now. If the host fails, the command ends before a watch is registered.
  auto clients = call_host_method(host, "dev_clients_list", nlohmann::ordered_json::object());
  if (!clients) return core::fail(std::move(clients).error());
  return dev::start_live_view(*clients, request, std::move(watches), std::move(on_frame));
}

void dev_client_watch_ack(dev::ClientWatches& watches, std::uint64_t watch_id) {
  dev::ack_live_view(watches, watch_id);
}

void dev_client_unwatch(dev::ClientWatches& watches, std::uint64_t watch_id) {
  dev::stop_client_watches(watches, watch_id);
}

namespace {

struct DevClientWatchArgs {
  std::string client_id;
  // Being unsigned, these refuse a negative number while the arguments are parsed. Other values
  // pass through unchanged and are settled when the view starts: fps 0 and width 4000 reach the
  // client as 1 and 1920, and a missing quality as 70.
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> quality;
  std::uint64_t on_frame;
};
constexpr auto kDevClientWatchParams =
    core::json::param_list<DevClientWatchArgs>(core::json::required_param<&DevClientWatchArgs::client_id>("clientId"),
                                               core::json::optional_param<&DevClientWatchArgs::fps>("fps"),
                                               core::json::optional_param<&DevClientWatchArgs::width>("width"),
                                               core::json::optional_param<&DevClientWatchArgs::quality>("quality"),
                                               core::json::required_param<&DevClientWatchArgs::on_frame>("onFrame"));

CommandOutput dev_client_watch_command(CommandCall& call, const DevClientWatchArgs& args) {
  dev::LiveViewRequest request;
  request.client_id = args.client_id;
  request.fps = args.fps;
  request.width = args.width;
  request.quality = args.quality;
  request.view = call.window_label();
  const auto channel = args.on_frame;
  auto dev = VARU_TRY(call.state<DevState>());
  auto watches = VARU_TRY(call.state<dev::ClientWatches>());
  // The channel lives on with the view after this command has answered, and it holds a plain
  // reference to the application, which must therefore outlive the view.
  auto id = dev_client_watch(*dev->host_client, std::move(watches), request,
                             std::make_shared<EventFrameChannel>(call.app(), channel));
  return answer_result(id, [](std::uint64_t v) { return nlohmann::ordered_json(v); });
}

struct WatchIdArgs {
  std::uint64_t watch_id;
};
constexpr auto kWatchIdParams =
    core::json::param_list<WatchIdArgs>(core::json::required_param<&WatchIdArgs::watch_id>("watchId"));

CommandOutput dev_client_watch_ack_command(CommandCall& call, const WatchIdArgs& args) {
  const auto id = args.watch_id;
  auto watches = VARU_TRY(call.state<dev::ClientWatches>());
  dev_client_watch_ack(*watches, id);
  return answer_null();
}

// An id that is already gone still answers null, so the page may unwatch a view that has just
// ended by itself.
CommandOutput dev_client_unwatch_command(CommandCall& call, const WatchIdArgs& args) {
  const auto id = args.watch_id;
  auto watches = VARU_TRY(call.state<dev::ClientWatches>());
  dev_client_unwatch(*watches, id);
  return answer_null();
}

}  // namespace

void add_dev_client_commands(CommandTable& table) {
  add_forwarded_commands(table, "dev_clients");
  // Starting a view waits for the host's answer and for the client to accept the stream, so it
  // runs as a task; the other two only reach into the registry.
  table.add("dev_client_watch", RunMode::Task, kDevClientWatchParams, dev_client_watch_command);
  table.add("dev_client_watch_ack", RunMode::Direct, kWatchIdParams, dev_client_watch_ack_command);
  table.add("dev_client_unwatch", RunMode::Direct, kWatchIdParams, dev_client_unwatch_command);
}

}  // namespace varu::app
