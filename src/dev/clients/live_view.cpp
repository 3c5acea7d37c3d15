#include "dev/clients/live_view.h"

#include <nlohmann/json.hpp>

#include <future>

#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "dev/clients/frame_reader.h"

namespace varu::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kDefaultBoundary = "steward-frame";

core::CoreError stopped_error(std::string_view name) {
  return core::CoreError::area("dev_client_stopped", fmt::format("{} isn't running any more.", name));
}

core::CoreError not_ready_error(std::string_view name) {
  return core::CoreError::area("dev_client_not_ready",
                               fmt::format("{} is still starting: its Steward isn't up yet.", name));
}

bool printable_ascii(std::string_view text) {
  for (char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// How the stream answered: its status and content type, or no answer.
struct Head {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
};

std::string frame_message(std::uint64_t time, std::string_view picture) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(time & 0xff);
    time >>= 8;
  }
  out.append(picture);
  return out;
}

// Reads one view's stream: hands each frame to the relay's signals, then
// the stream's end. `head` gets the answer's head (or the failure before
// it). Stops at once when `stop` is cancelled.
void read_stream(core::HttpClient http, core::HttpRequest request,
                 std::shared_ptr<std::promise<core::Result<Head>>> head, std::shared_ptr<WatchSignals> signals,
                 core::async::CancelToken stop) {
  bool head_given = false;
  std::optional<FrameReader> reader;
  std::optional<core::CoreError> error;

  auto on_head = [&](const core::HttpHead& h) {
    Head out{h.status, std::nullopt};
    if (auto ct = h.header("Content-Type")) out.content_type = std::string(*ct);
    head_given = true;
    if (h.status == 200) reader = new_frame_reader(live_view_boundary(out.content_type));
    head->set_value(out);
    return h.status == 200;
  };
  auto on_chunk = [&](std::string_view bytes) {
    push_frame_bytes(*reader, bytes);
    for (;;) {
      auto frame = take_frame(*reader);
      if (!frame) {
        error = std::move(frame).error();
        return false;
      }
      if (!*frame) break;
      signals->put_frame(std::move(**frame));
    }
    return !reader->ended;
  };
  auto done = http.stream(request, on_head, on_chunk, &stop);
  if (!head_given) {
    head->set_value(core::fail(done ? core::CoreError::network(request.url) : done.error().to_error()));
    return;
  }
  if (!reader || stop.is_cancelled()) return;
  if (!error && !done && !reader->ended) error = done.error().to_error();
  signals->finish(std::move(error));
}

}  // namespace

void WatchSignals::acknowledge() {
  std::lock_guard lock(mutex_);
  ack_ = true;
  changed_.notify_all();
}

void WatchSignals::put_frame(LiveFrame frame) {
  std::lock_guard lock(mutex_);
  frame_ = std::move(frame);
  changed_.notify_all();
}

void WatchSignals::finish(std::optional<core::CoreError> error) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

WatchSignals::Event WatchSignals::wait(bool want_ack, std::optional<core::async::Deadline> deadline,
                                       const core::async::CancelToken& stop) {
  std::unique_lock lock(mutex_);
  const core::async::Until until = deadline ? core::async::Until(stop, *deadline) : core::async::Until(stop);
  auto waited =
      core::async::detail::wait_until(lock, changed_, until, [&] { return (want_ack && ack_) || frame_ || ended_; });
  if (!waited)
    return Event{waited.error() == core::async::WaitError::TimedOut ? Event::TimedOut : Event::Cancelled, {}, {}};
  // A frame first, so that an acknowledgement lets the newest one go; the
  // stream's end before an acknowledgement, so a pending frame stays unsent.
  if (frame_) {
    Event e{Event::Frame, std::move(*frame_), {}};
    frame_.reset();
    return e;
  }
  if (ended_) return error_ ? Event{Event::Failed, {}, error_} : Event{Event::Closed, {}, {}};
  ack_ = false;
  return Event{Event::Ack, {}, {}};
}

ordered_json live_view_end(std::string_view ended, const std::optional<std::string>& message) {
  return ordered_json{{"ended", std::string(ended)}, {"message", message ? ordered_json(*message) : ordered_json(nullptr)}};
}

void run_watch_relay(std::shared_ptr<FrameChannel> channel, std::shared_ptr<WatchSignals> signals,
                     std::uint64_t watch_id, std::shared_ptr<ClientWatches> watches, core::async::CancelToken stop,
                     core::async::Clock::duration ack_wait) {
  std::optional<LiveFrame> pending;
  std::optional<core::async::Deadline> outstanding_until;  // when the frame in flight is given up
  std::string ended;
  std::optional<std::string> message;
  while (ended.empty()) {
    if (stop.is_cancelled()) return;  // unwatched: no end, and the entry is gone already
    if (!outstanding_until && pending) {
      if (!channel->send_binary(frame_message(pending->time, pending->bytes))) {
        ended = "abandoned";
        break;
      }
      outstanding_until = core::async::Clock::now() + ack_wait;
      pending.reset();
    }
    // A stream that never pauses still lets the wait for an ack run out.
    if (outstanding_until && core::async::Clock::now() >= *outstanding_until) {
      ended = "abandoned";
      break;
    }
    auto event = signals->wait(outstanding_until.has_value(), outstanding_until, stop);
    switch (event.kind) {
      case WatchSignals::Event::Frame: pending = std::move(event.frame); break;
      case WatchSignals::Event::Ack: outstanding_until.reset(); break;
      case WatchSignals::Event::TimedOut: ended = "abandoned"; break;
      case WatchSignals::Event::Closed: ended = "closed"; break;
      case WatchSignals::Event::Failed:
        ended = "error";
        message = core::command_error_from_core(*event.error).message;
        break;
      case WatchSignals::Event::Cancelled: return;
    }
  }
  if (!stop.cancel()) return;  // unwatched meanwhile; else the stream's reader stops now
  (void)channel->send_json(live_view_end(ended, message));
  (void)watches->take(watch_id);
}

std::uint64_t ClientWatches::register_watch(const std::function<ClientWatch(std::uint64_t id)>& start) {
  return watches_.with([&](auto& watches) {
    const std::uint64_t id = next_.fetch_add(1);
    watches.insert_or_assign(id, start(id));
    return id;
  });
}

std::optional<ClientWatch> ClientWatches::take(std::uint64_t id) {
  return watches_.with([&](auto& watches) -> std::optional<ClientWatch> {
    auto it = watches.find(id);
    if (it == watches.end()) return std::nullopt;
    ClientWatch out = std::move(it->second);
    watches.erase(it);
    return out;
  });
}

std::vector<ClientWatch> ClientWatches::take_all() {
  return watches_.with([&](auto& watches) {
    std::vector<ClientWatch> out;
    for (auto& [id, watch] : watches) out.push_back(std::move(watch));
    watches.clear();
    return out;
  });
}

bool ClientWatches::acknowledge(std::uint64_t id) {
  return watches_.with([&](const auto& watches) {
    auto it = watches.find(id);
    if (it == watches.end()) return false;
    it->second.signals->acknowledge();
    return true;
  });
}

bool ClientWatches::contains(std::uint64_t id) const {
  return watches_.with([&](const auto& watches) { return watches.contains(id); });
}

std::size_t ClientWatches::size() const {
  return watches_.with([&](const auto& watches) { return watches.size(); });
}

std::string live_view_boundary(std::optional<std::string_view> content_type) {
  if (!content_type || !printable_ascii(*content_type)) return std::string(kDefaultBoundary);
  return stream_boundary(*content_type).value_or(std::string(kDefaultBoundary));
}

core::Result<std::uint64_t> start_live_view(const ordered_json& clients, const LiveViewRequest& request,
                                            std::shared_ptr<ClientWatches> watches,
                                            std::shared_ptr<FrameChannel> channel, core::HttpClient http) {
  const ordered_json* record = nullptr;
  if (clients.is_array()) {
    for (const auto& c : clients) {
      if (!c.is_object()) continue;
      auto id = c.find("id");
      if (id != c.end() && id->is_string() && id->get_ref<const std::string&>() == request.client_id) {
        record = &c;
        break;
      }
    }
  }
  if (record == nullptr)
    return core::fail(core::CoreError::area("dev_unknown_client",
                                            fmt::format("There's no test client \"{}\".", request.client_id)));
  auto name_it = record->find("name");
  const std::string name =
      name_it != record->end() && name_it->is_string() ? name_it->get<std::string>() : request.client_id;
  auto dir = record->find("dir");
  auto pid = record->find("pid");
  const bool pid_ok = pid != record->end() && (pid->is_number_unsigned() ||
                                               (pid->is_number_integer() && pid->get<std::int64_t>() >= 0));
  if (dir == record->end() || !dir->is_string() || !pid_ok) return core::fail(stopped_error(name));

  const fs::path file = fs::path(dir->get<std::string>()) / kClientConnectionFile;
  auto bytes = core::read_whole_file(file);
  if (!bytes) return core::fail(not_ready_error(name));
  auto conn = read_client_connection_json(*bytes, file.string());
  if (!conn) return core::fail(std::move(conn).error());
  if (conn->state == "stopped") return core::fail(stopped_error(name));
  if (conn->url.empty() || conn->token.empty()) return core::fail(not_ready_error(name));

  LiveViewSettings settings;
  settings.fps = request.fps.value_or(settings.fps);
  settings.width = request.width.value_or(settings.width);
  settings.quality = request.quality.value_or(settings.quality);
  auto url = live_view_url(conn->url, settings);
  if (!url) return core::fail(std::move(url).error());

  core::HttpRequest get;
  get.url = *url;
  get.headers.push_back({"Authorization", "Bearer " + conn->token});

  auto head = std::make_shared<std::promise<core::Result<Head>>>();
  auto head_future = head->get_future();
  auto signals = std::make_shared<WatchSignals>();
  core::async::CancelToken stop;
  // The stream's reader holds only the view's own shared state and ends
  // with its stream or with `stop`, which the view's end cancels.
  core::async::spawn_blocking([http, get, head, signals, stop] {
    read_stream(http, get, head, signals, stop);
  }).detach();  // ends with its stream or the view's stop

  core::Result<Head> answer = head_future.get();
  if (!answer) return core::fail(std::move(answer).error());
  switch (answer->status) {
    case 200: break;
    case 401:
    case 403:
      return core::fail(core::CoreError::area("dev_client_stream_token",
                                              "Steward refused the launcher's token for the live view."));
    case 404:
      return core::fail(core::CoreError::area("dev_client_stream_unsupported",
                                              "This client's Steward has no live view: it needs a newer Steward."));
    case 503:
      return core::fail(core::CoreError::area("dev_client_stream_busy",
                                              "This client already sends 4 live views: close one and try again."));
    default: return core::fail(core::CoreError::network(*url, answer->status));
  }
  return watches->register_watch([&](std::uint64_t id) {
    auto task = core::async::spawn_blocking(
        [channel, signals, id, watches, stop] { run_watch_relay(channel, signals, id, watches, stop); });
    return ClientWatch{request.client_id, request.view, signals, stop, std::move(task)};
  });
}

void ack_live_view(ClientWatches& watches, std::uint64_t watch_id) { (void)watches.acknowledge(watch_id); }

void stop_client_watches(ClientWatches& watches, std::optional<std::uint64_t> watch_id) {
  std::vector<ClientWatch> gone;  // released after the registry's lock
  if (watch_id) {
    if (auto one = watches.take(*watch_id)) gone.push_back(std::move(*one));
  } else {
    gone = watches.take_all();
  }
  for (const auto& watch : gone) watch.stop.cancel();
}

}  // namespace varu::dev
