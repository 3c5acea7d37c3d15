#include "dev/clients/live_view.h"

#include <nlohmann/json.hpp>

#include <future>

#include <fmt/format.h>

#include "core/async/runtime.h"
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

std::string frame_message(std::uint64_t time_ms, std::string_view picture) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(time_ms & 0xff);
    time_ms >>= 8;
  }
  out.append(picture);
  return out;
}

// The relay of one view: streams the body, sends its frames as the
// acknowledgements allow and ends the channel. `head` gets the answer's
// head (or the failure before it); for a 200 the relay waits for `go`
// (the registered watch id, or none when the view isn't wanted).
void relay(core::HttpClient http, core::HttpRequest request, std::shared_ptr<std::promise<core::Result<Head>>> head,
           std::shared_future<std::optional<std::uint64_t>> go, std::shared_ptr<AckSignal> ack,
           std::shared_ptr<ClientWatches> watches, std::shared_ptr<FrameChannel> channel) {
  bool head_given = false;
  std::optional<std::uint64_t> id;
  std::optional<FrameReader> reader;
  std::optional<std::string> pending;
  std::optional<std::string> error;
  bool abandoned = false;

  auto on_head = [&](const core::HttpHead& h) {
    Head out{h.status, std::nullopt};
    if (auto ct = h.header("Content-Type")) out.content_type = std::string(*ct);
    head_given = true;
    head->set_value(out);
    if (h.status != 200) return false;
    id = go.get();
    if (!id) return false;
    reader = new_frame_reader(live_view_boundary(out.content_type));
    return true;
  };
  auto on_chunk = [&](std::string_view bytes) {
    push_frame_bytes(*reader, bytes);
    for (;;) {
      auto frame = take_frame(*reader);
      if (!frame) {
        error = frame.error().to_string();
        return false;
      }
      if (!*frame) break;
      pending = std::move(**frame);
    }
    if (pending && ack->take()) {
      if (!channel->send_binary(frame_message(core::now_unix_ms(), *pending))) {
        abandoned = true;
        return false;
      }
      pending.reset();
    }
    return !reader->ended;
  };
  auto done = http.stream(request, on_head, on_chunk);
  if (!head_given) {
    head->set_value(core::fail(done ? core::CoreError::network(request.url) : done.error().to_error()));
    return;
  }
  if (!id) return;
  std::string ended = "closed";
  ordered_json message = nullptr;
  if (abandoned) {
    ended = "abandoned";
  } else if (error) {
    ended = "error";
    message = *error;
  } else if (!done && !(reader && reader->ended)) {
    ended = "error";
    message = done.error().to_error().to_string();
  }
  channel->send_json(ordered_json{{"ended", ended}, {"message", message}});
  watches->remove(*id);
}

}  // namespace

void ClientWatches::insert(std::uint64_t id, ClientWatch watch) {
  watches_.with([&](auto& watches) { watches.insert_or_assign(id, std::move(watch)); });
}

void ClientWatches::remove(std::uint64_t id) {
  std::optional<ClientWatch> gone;  // dropped after the lock is released
  watches_.with([&](auto& watches) {
    if (auto it = watches.find(id); it != watches.end()) {
      gone = std::move(it->second);
      watches.erase(it);
    }
  });
}

std::shared_ptr<AckSignal> ClientWatches::ack(std::uint64_t id) const {
  return watches_.with([&](const auto& watches) -> std::shared_ptr<AckSignal> {
    auto it = watches.find(id);
    return it == watches.end() ? nullptr : it->second.ack;
  });
}

bool ClientWatches::contains(std::uint64_t id) const {
  return watches_.with([&](const auto& watches) { return watches.contains(id); });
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
  std::promise<std::optional<std::uint64_t>> go;
  std::shared_future<std::optional<std::uint64_t>> go_future = go.get_future().share();
  auto ack = std::make_shared<AckSignal>();
  auto task = core::async::spawn_blocking(
      [http, get, head, go_future, ack, watches, channel] { relay(http, get, head, go_future, ack, watches, channel); });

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
  const std::uint64_t id = watches->next_id();
  watches->insert(id, ClientWatch{request.view, ack, std::move(task)});
  go.set_value(id);
  return id;
}

void ack_live_view(ClientWatches& watches, std::uint64_t watch_id) {
  if (auto ack = watches.ack(watch_id)) ack->notify_one();
}

}  // namespace varu::dev
