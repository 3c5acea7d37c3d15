// The guests of a share: the guest table the control stream's notices keep,
// and the TCP streams the relay opens, one per guest connection.
//
// A guest stream is state, not a thread: the session's poll loop hands it
// the stream's bytes, polls its TCP socket and calls it when its time
// limit is due. A stream first reads its Open frame (within the open
// limit), connects its target (within the connect limit), then copies both
// ways with 64 KiB in flight per direction, half-closes each side when the
// other ends, and is done when both directions are. Every failure before
// the copy resets and stops the stream with code 1, without a word.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "relay/config.h"
#include "relay/frames.h"
#include "relay/messages.h"
#include "relay/quic_connection.h"

namespace varu::relay {

// The share's targets as the guest traffic uses them; the udp addresses in
// ascending order of their names (a target's index on the wire).
struct RelayTargets {
  SocketAddress minecraft;
  std::map<std::string, SocketAddress> http;
  std::vector<SocketAddress> udp;

  static RelayTargets of(const RelayConfig& config);
};

struct GuestEntry {
  std::chrono::system_clock::time_point since;
  SocketAddress peer;
  std::uint64_t id = 0;
  TargetKind kind = TargetKind::Minecraft;
  bool operator==(const GuestEntry&) const = default;
};

// The connected guests by id, behind one mutex held only for one change or
// copy. A guest of a stream kind (Minecraft, HTTP) is held while a stream of
// it exists: its stream's Open frame adds it and the stream's end removes
// it, so that the relay's notices alone can't fill the table with guests
// that aren't there.
class GuestTable {
 public:
  // A closed notice removes the guest. An open one renews a guest the table
  // holds; a new one is added only of kind UDP (which has no streams), while
  // the table holds fewer than `udp_room` UDP guests.
  void apply(const Guest& notice, std::chrono::system_clock::time_point now, std::size_t udp_room);
  // The guest of a stream whose Open frame came, unless the table holds it.
  void add_stream_guest(const Open& open, std::chrono::system_clock::time_point now);
  // The last stream of a guest ended.
  void remove(std::uint64_t id);
  std::vector<GuestEntry> entries() const;
  void clear();

 private:
  mutable base::Mutex mutex_;
  std::map<std::uint64_t, GuestEntry> guests_ VARU_GUARDED_BY(mutex_);
};

inline constexpr std::size_t kCopyBuffer = 64 * 1024;
inline constexpr std::uint64_t kGiveUpCode = 1;


class GuestStreams {
 public:
  // `guests`, when given, holds the guests of the streams; at most
  // `max_guests` streams are served at once.
  GuestStreams(QuicConnection& conn, const RelayTargets& targets, const RelayTimings& timings,
               GuestTable* guests = nullptr, std::size_t max_guests = kMaxGuests)
      : conn_(conn), targets_(targets), timings_(timings), guests_(guests), max_guests_(max_guests) {}
  ~GuestStreams();
  GuestStreams(const GuestStreams&) = delete;
  GuestStreams& operator=(const GuestStreams&) = delete;

  void on_remote_stream(std::int64_t id);
  void on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin);
  void on_abort(std::int64_t id);

  // The sockets to poll, appended; then their results, in the same order.
  void add_polls(std::vector<pollfd>& fds);
  void handle_polls(std::span<const pollfd> fds);
  // The earliest time limit of a stream.
  std::chrono::steady_clock::time_point next_deadline() const;
  void handle_deadlines(std::chrono::steady_clock::time_point now);

  std::size_t size() const { return streams_.size(); }

 private:
  struct Stream {
    enum class Phase { AwaitOpen, Connecting, Copying };
    Phase phase = Phase::AwaitOpen;
    FrameReader reader;
    std::chrono::steady_clock::time_point deadline;
    int fd = -1;
    std::string to_tcp;        // from the guest, not yet taken by the target
    bool guest_ended = false;  // the QUIC receive half ended
    bool tcp_shut = false;     // and the target's writing side is shut
    bool target_ended = false; // the target's end of file, passed on as our finish
    std::optional<std::uint64_t> guest;  // the guest id of its Open frame
  };

  void give_up(std::int64_t id);
  void release(std::int64_t id);
  // Drops the stream; its guest leaves the table when no other stream has it.
  void forget(std::map<std::int64_t, Stream>::iterator it);
  void start_connect(std::int64_t id, Stream& s, const SocketAddress& target);
  void connected(std::int64_t id, Stream& s);
  void write_tcp(std::int64_t id, Stream& s);
  void read_tcp(std::int64_t id, Stream& s);
  void maybe_done(std::int64_t id, Stream& s);
  void on_open(std::int64_t id, Stream& s, const Open& open);

  QuicConnection& conn_;
  const RelayTargets& targets_;
  const RelayTimings& timings_;
  GuestTable* guests_;
  std::size_t max_guests_;
  bool full_ = false;  // refusing since the cap was last reached
  std::map<std::int64_t, Stream> streams_;
  std::vector<std::int64_t> polled_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kCopyBuffer);
};

}  // namespace varu::relay
