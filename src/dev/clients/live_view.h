// The live view of a test client: the Steward client mod streams what the
// client sees as a multipart body of image frames, which the application
// relays to a front-end channel. `start_live_view` checks the client and
// opens the stream; a relay task then sends each frame on, one at a time:
// the next frame goes out once the front end has acknowledged the last one
// (frames that come meanwhile replace the one waiting), and a final message
// ends the channel. A front end that stops acknowledging is given up after
// 10 s. Watches live in `ClientWatches` while their relay runs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/async/join_handle.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "dev/clients/connection.h"
#include "dev/clients/frame_reader.h"

namespace varu::dev {

// Where a view's messages go: frames as binary messages (the frame's time
// from its `x-frame-time` header as 8 big-endian bytes, then the picture),
// the end as one JSON object {"ended": "closed" | "error" | "abandoned",
// "message": the error's user message for "error", else null}. A send that
// answers false means the front end is gone.
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  virtual bool send_binary(std::string bytes) = 0;
  virtual bool send_json(const nlohmann::ordered_json& message) = 0;
};

// How long a sent frame may wait for its acknowledgement before the view is
// given up as abandoned.
inline constexpr std::chrono::seconds kLiveViewAckWait{10};

// What wakes a view's relay: the newest frame of the stream (it replaces one
// not yet taken), the stream's end, and the front end's acknowledgement, of
// which one is kept for the relay's next wait for it.
class WatchSignals {
 public:
  struct Event {
    enum Kind { Frame, Ack, Closed, Failed, TimedOut, Cancelled } kind;
    LiveFrame frame;                       // for Frame
    std::optional<core::CoreError> error;  // for Failed
  };

  void acknowledge();
  void put_frame(LiveFrame frame);
  // The stream ended: normally, or with its read or frame error.
  void finish(std::optional<core::CoreError> error);
  // The first of: a frame, the stream's end, an acknowledgement (only when
  // `want_ack`); else TimedOut at `deadline` or Cancelled by `stop`.
  Event wait(bool want_ack, std::optional<core::async::Deadline> deadline, const core::async::CancelToken& stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool ack_ = false;
  std::optional<LiveFrame> frame_;
  bool ended_ = false;
  std::optional<core::CoreError> error_;
};

// One open view: the client watched, the requesting window's label, the
// relay's signals, the stop that cancels the relay and its stream, and the
// relay's task.
struct ClientWatch {
  std::string client_id;
  std::string view;
  std::shared_ptr<WatchSignals> signals;
  core::async::CancelToken stop;
  core::async::JoinHandle<void> task;
};

// The application's live views by watch id. Ids start at 1 and are never
// given twice. The lock is held only for one lookup, insertion or removal.
class ClientWatches {
 public:
  // Gives the next id to `start`, which starts the view's relay and makes its
  // entry, and registers the entry, all under the lock: a relay's own removal
  // at its end always finds its entry unless it was taken first.
  std::uint64_t register_watch(const std::function<ClientWatch(std::uint64_t id)>& start);
  // Takes the entry out; none when it is gone.
  std::optional<ClientWatch> take(std::uint64_t id);
  // Takes every entry out.
  std::vector<ClientWatch> take_all();
  // Notifies the view's acknowledgement; false when the watch is gone.
  bool acknowledge(std::uint64_t id);
  bool contains(std::uint64_t id) const;
  std::size_t size() const;

 private:
  std::atomic<std::uint64_t> next_{1};
  base::Guarded<std::map<std::uint64_t, ClientWatch>> watches_;
};

// What the front end asks for; missing settings take the defaults.
struct LiveViewRequest {
  std::string client_id;
  std::optional<std::uint32_t> fps, width, quality;
  std::string view;  // the requesting window's label
};

// The stream's boundary from its Content-Type: its `boundary` parameter, or
// "steward-frame" when the header is missing, isn't printable ASCII (tabs
// allowed) or has none.
std::string live_view_boundary(std::optional<std::string_view> content_type);

// Sets a live view up from the host's list of test clients (`clients`, the
// answer of `dev_clients_list`): finds the client, reads its connection
// file, opens the stream with the connection's token and, once the stream
// answers 200, registers the watch and starts its relay. Answers the watch
// id. Failures register nothing: `dev_unknown_client`, `dev_client_stopped`,
// `dev_client_not_ready`, the file's `Json` error, the url's `InvalidData`,
// `dev_client_stream_token` (401, 403), `dev_client_stream_unsupported`
// (404), `dev_client_stream_busy` (503), `Network` for no answer or another
// status.
core::Result<std::uint64_t> start_live_view(const nlohmann::ordered_json& clients, const LiveViewRequest& request,
                                            std::shared_ptr<ClientWatches> watches,
                                            std::shared_ptr<FrameChannel> channel,
                                            core::HttpClient http = core::shared_http_client());

// The front end's acknowledgement of a drawn frame; nothing when the watch
// is gone.
void ack_live_view(ClientWatches& watches, std::uint64_t watch_id);

// Ends one view (`watch_id`) or, with none, every view: the entries leave
// the registry and their relays are cancelled, sending no end message.
// Nothing for a watch that is gone.
void stop_client_watches(ClientWatches& watches, std::optional<std::uint64_t> watch_id = std::nullopt);

// A view's end message: {ended: "closed", "error" or "abandoned", message:
// the stream's error, or null}.
nlohmann::ordered_json live_view_end(std::string_view ended, const std::optional<std::string>& message);

// The relay of one registered view: sends each frame the signals hand over
// as the acknowledgements allow (one frame in flight, the newest kept),
// ends with "abandoned" when a frame waits `ack_wait` for its
// acknowledgement or the channel refuses one, "closed" or "error" with the
// stream; then sends the end message and removes its entry. Cancelled by
// `stop`, it ends without either.
void run_watch_relay(std::shared_ptr<FrameChannel> channel, std::shared_ptr<WatchSignals> signals,
                     std::uint64_t watch_id, std::shared_ptr<ClientWatches> watches, core::async::CancelToken stop,
                     core::async::Clock::duration ack_wait = kLiveViewAckWait);

}  // namespace varu::dev
