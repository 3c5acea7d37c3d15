#include "dev/host/event_stream.h"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/percent.h"
#include "core/util/utf8.h"

namespace varu::dev {
namespace {

namespace async = core::async;

std::string form_text(std::string_view raw) { return core::utf8_lossy(base::form_decode_lenient(raw)); }

// A payload up to this size goes in one write with its name line; a larger
// one in writes of this size.
constexpr std::size_t kWritePiece = 64 << 10;

std::string joined(const EventSubscription::Chunk& chunk) {
  if (!chunk.event) return chunk.text;
  std::string out;
  out.reserve(chunk.text.size() + chunk.event->data.size() + 2);
  out.append(chunk.text).append(chunk.event->data).append("\n\n");
  return out;
}

bool write_chunk(const EventSubscription::Chunk& chunk, httplib::DataSink& sink) {
  if (!chunk.event || chunk.event->data.size() <= kWritePiece) {
    const std::string text = joined(chunk);
    return sink.write(text.data(), text.size());
  }
  if (!sink.write(chunk.text.data(), chunk.text.size())) return false;
  const std::string& data = chunk.event->data;
  for (std::size_t at = 0; at < data.size(); at += kWritePiece) {
    if (!sink.write(data.data() + at, std::min(kWritePiece, data.size() - at))) return false;
  }
  return sink.write("\n\n", 2);
}

}  // namespace

EventFilter parse_event_query(std::string_view query) {
  EventFilter filter;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_text(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_text(pair.substr(eq + 1));
    if (name == "server") {
      if (!value.empty()) filter.server = value;
    } else if (name == "names") {
      filter.names.clear();
      std::string_view rest = value;
      while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) filter.names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return filter;
}

bool event_passes(const EventFilter& filter, const HostEvent& event) {
  if (!filter.names.empty()) {
    bool named = false;
    for (const auto& n : filter.names) named = named || n == event.name;
    if (!named) return false;
  }
  return !filter.server || !event.key || *event.key == *filter.server;
}

std::string_view target_query(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  return query.substr(0, query.find('#'));
}

EventSubscription::EventSubscription(HostEventReceiver events, EventFilter filter, async::CancelToken shutdown,
                                     std::chrono::milliseconds keep_alive)
    : events_(std::move(events)),
      filter_(std::move(filter)),
      shutdown_(std::move(shutdown)),
      keep_alive_(keep_alive),
      next_ping_(async::deadline_after(keep_alive)) {}

std::optional<std::string> EventSubscription::next_event_chunk() {
  auto chunk = next_chunk();
  if (!chunk) return std::nullopt;
  return joined(*chunk);
}

std::optional<EventSubscription::Chunk> EventSubscription::next_chunk() {
  if (ended_) return std::nullopt;
  if (!greeted_) {
    greeted_ = true;
    return Chunk{.text = ": subscribed\n\n", .event = nullptr};
  }
  while (true) {
    // An end lets out the events sent by the time the stream sees it and no
    // more, so a flood that keeps coming doesn't hold the stream open.
    if (!ending_ && shutdown_.is_cancelled()) {
      ending_ = true;
      left_ = events_.pending();
    }
    if (ending_) {
      if (left_ == 0) break;
      --left_;
    }
    auto got = events_.recv(async::Until(shutdown_, next_ping_));
    if (!got) {
      if (got.error() != async::WaitError::TimedOut) break;  // shut down, or the channel closed
      // Beats missed while the reader was slow are skipped, not bunched.
      const auto now = async::Clock::now();
      next_ping_ += keep_alive_;
      if (next_ping_ <= now) next_ping_ = now + keep_alive_;
      return Chunk{.text = ": ping\n\n", .event = nullptr};
    }
    if (const auto* lagged = std::get_if<async::BroadcastLagged>(&*got)) {
      return Chunk{.text = "event: lagged\ndata: " + std::to_string(lagged->missed) + "\n\n", .event = nullptr};
    }
    SharedHostEvent& event = std::get<SharedHostEvent>(*got);
    if (event && event_passes(filter_, *event)) {
      std::string text = "event: " + event->name + "\ndata: ";
      return Chunk{.text = std::move(text), .event = std::move(event)};
    }
  }
  ended_ = true;
  return std::nullopt;
}

OpenStreams::OpenStreams()
    : count_(std::make_shared<async::WatchSender<std::size_t>>(async::watch_channel<std::size_t>(0).first)) {}

std::shared_ptr<const void> OpenStreams::mark() const {
  count_->modify([](std::size_t& n) { ++n; });
  // The count drops when the last holder lets the mark go.
  return std::shared_ptr<const void>(nullptr, [count = count_](const void*) { count->modify([](std::size_t& n) { --n; }); });
}

bool OpenStreams::wait_none(const async::Until& until) const {
  auto rx = count_->subscribe();
  return rx.wait_for([](std::size_t n) { return n == 0; }, until).has_value();
}

void event_stream_response(const HostEventSender& events, const async::CancelToken& shutdown, const OpenStreams& open,
                           std::string_view query, httplib::Response& res) {
  // The subscription and the stream's mark live as long as the body: the
  // server drops them when the stream ends or a write to a client that went
  // away fails.
  struct Body {
    EventSubscription subscription;
    std::shared_ptr<const void> counted;
  };
  auto body = std::make_shared<Body>(
      Body{EventSubscription(events.subscribe(), parse_event_query(query), shutdown), open.mark()});
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // The body runs until the connection closes, without chunked framing, so
  // each piece goes to the socket as it is: the framing would copy every
  // payload twice, on a stream that carries all of an action's output.
  res.set_header("Connection", "close");
  res.set_content_provider("text/event-stream", [body](std::size_t, httplib::DataSink& sink) {
    auto chunk = body->subscription.next_chunk();
    if (!chunk) {
      sink.done();
      return true;
    }
    return write_chunk(*chunk, sink);
  });
}

}  // namespace varu::dev
