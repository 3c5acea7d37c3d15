// The test-client commands of the dev bench that the application runs
// itself: the live view of a client, set up from the dev host's list of
// clients and streamed straight from the client's Steward mod, and the
// front end's acknowledgement of each drawn frame.
//
// The page names the channel of a view (`onFrame`) by an id of its own
// choosing; every message of the view goes out as the event
// "dev_client_frame" carrying that id, so the page can route frames that
// arrive before the command's answer: {"channel", "frame": the frame
// message in base64} or {"channel", "end": {"ended", "message"}}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/dev_host/host_client.h"
#include "core/error.h"
#include "desktop/app.h"
#include "dev/clients/live_view.h"

namespace varu::app {

class CommandTable;

inline constexpr std::string_view kClientFrameEvent = "dev_client_frame";

// The payloads of "dev_client_frame": a frame message of view `channel`, and
// the view's end message (`dev::live_view_end`).
nlohmann::ordered_json client_frame_event(std::uint64_t channel, std::string_view bytes);
nlohmann::ordered_json client_frame_end_event(std::uint64_t channel, const nlohmann::ordered_json& message);

// One view's messages sent to the page as "dev_client_frame" events.
class EventFrameChannel final : public dev::FrameChannel {
 public:
  EventFrameChannel(desktop::App& app, std::uint64_t channel) : app_(app), channel_(channel) {}
  bool send_binary(std::string bytes) override;
  bool send_json(const nlohmann::ordered_json& message) override;

 private:
  desktop::App& app_;
  std::uint64_t channel_;
};

// Asks the host for `dev_clients_list` and sets the view up from its answer
// (`dev::start_live_view`); the host's failure is the command's. Answers
// the watch id.
core::Result<std::uint64_t> dev_client_watch(HostClient& host, std::shared_ptr<dev::ClientWatches> watches,
                                             const dev::LiveViewRequest& request,
                                             std::shared_ptr<dev::FrameChannel> on_frame);

// Lets the view's next frame go; nothing when the watch is gone.
void dev_client_watch_ack(dev::ClientWatches& watches, std::uint64_t watch_id);

// Ends the view without an end message; nothing when the watch is gone.
void dev_client_unwatch(dev::ClientWatches& watches, std::uint64_t watch_id);

// The forwarded rows of group "dev_clients", and
// `dev_client_watch` {clientId, fps?, width?, quality?, onFrame} → the watch
// id, a task on the managed states `dev` and `watches`;
// `dev_client_watch_ack` {watchId} and `dev_client_unwatch` {watchId} →
// null, run on the calling thread.
void add_dev_client_commands(CommandTable& table);

}  // namespace varu::app
