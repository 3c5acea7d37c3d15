// The live view of a test client: the Steward client mod streams what the
// client sees as a multipart body of image frames, which the application
// relays to a front-end channel. `start_live_view` checks the client and
// opens the stream; a relay task then sends each frame on, one at a time:
// the next frame goes out once the front end has acknowledged the last one
// (frames that come meanwhile replace the one waiting), and a final message
// ends the channel. Watches live in `ClientWatches` while their task runs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/async/join_handle.h"
#include "core/error.h"
#include "core/http.h"
#include "dev/clients/connection.h"

namespace varu::dev {

// Where a view's messages go: frames as binary messages (the time in Unix
// milliseconds as 8 big-endian bytes, then the picture), the end as one JSON
// object {"ended": "closed" | "error" | "abandoned", "message": text or
// null}. A send that answers false means the front end is gone.
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  virtual bool send_binary(std::string bytes) = 0;
  virtual bool send_json(const nlohmann::ordered_json& message) = 0;
};

// The acknowledgement of one view: the front end's ack lets the next frame
// go out.
class AckSignal {
 public:
  void notify_one() { credit_.store(true); }
  // Takes the credit when there is one.
  bool take() { return credit_.exchange(false); }

 private:
  std::atomic<bool> credit_{true};  // the first frame needs no ack
};

struct ClientWatch {
  std::string view;  // the requesting window's label
  std::shared_ptr<AckSignal> ack;
  core::async::JoinHandle<void> task;
};

// The application's live views by watch id. Ids start at 1 and are never
// given twice.
class ClientWatches {
 public:
  std::uint64_t next_id() { return next_.fetch_add(1); }
  void insert(std::uint64_t id, ClientWatch watch);
  void remove(std::uint64_t id);
  // The view's acknowledgement signal, null when the watch is gone.
  std::shared_ptr<AckSignal> ack(std::uint64_t id) const;
  bool contains(std::uint64_t id) const;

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

}  // namespace varu::dev
