/*
 * Speaks Discord's local IPC protocol over a Unix socket, in frames of an opcode, a length and a
 * payload. A stream comes from find_discord_socket and goes through discord_handshake before a
 * DiscordConnection takes it over: that connection's reader consumes whatever arrives next and
 * would swallow the handshake's reply. From then on a reader on the blocking pool turns incoming
 * frames into events on a bounded ReaderChannel, which signals the PresenceWake, while
 * send_activity writes through the connection's IpcWriter. The sockets are non-blocking, so reads
 * and writes try first and poll when the kernel has no data or no room.
 */
#include "online/presence/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "auth/random.h"
#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/json/document.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::presence";
// With eight events queued the reader blocks in ReaderChannel::send and stops reading the socket
// until the receiver takes one.
constexpr std::size_t kReaderCapacity = 8;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

IpcError os_error(int err) { return {std::error_code(err, std::generic_category()), std::strerror(err)}; }
IpcError timed_out() { return {std::make_error_code(std::errc::timed_out), "timed out"}; }

// Waits for `events` on the socket; false with the error when the deadline
// passes first or the poll fails.
std::expected<void, IpcError> wait_ready(int fd, short events, const Deadline& deadline) {
  // Loops because a poll may end early, by a signal or by the 60-second cap, without the deadline
  // having passed; the time left is worked out anew on each pass. Without a deadline the poll has
  // no time limit.
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounding up matters: 0.4 ms left becomes a 1 ms poll, where rounding down would give 0 and
      // report a time-out too soon.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::unexpected(timed_out());
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports what happened.
    if (n > 0) return {};
  }
}

// Fills exactly `size` bytes, however the stream splits them up. The deadline is looked at only
// when no data is waiting, so bytes already received are still read after it has passed. A size of
// 0 succeeds without touching the socket.
std::expected<void, IpcError> read_exact(int fd, char* out, std::size_t size, const Deadline& deadline) {
  core::async::assert_blocking_allowed();
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    // A zero-byte receive means the peer closed its side, even in the middle of a frame, so a
    // partial frame is an error and not a short result.
    if (n == 0) return std::unexpected(IpcError{std::make_error_code(std::errc::connection_aborted), "end of stream"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error(errno));
    if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
  return {};
}

// The bytes are read as unsigned because a signed char of 0x80 or more would spread its sign bit
// over the higher bytes. The bytes 00 01 00 00 give 256 on a host of either byte order.
std::uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The payload parsed as JSON; null when it doesn't parse.
nlohmann::json parse_payload(std::string_view payload) {
  // Malformed input becomes a JSON null instead of an exception, so callers need only check
  // is_object(). Of duplicate keys the last one counts.
  auto doc = core::json::Document::parse(payload);
  if (!doc) return nullptr;
  auto value = doc->root().to_json(core::json::Duplicates::LastWins);
  if (!value) return nullptr;
  return nlohmann::json(*value);
}

std::optional<std::string> env_base(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable, an empty one and one that isn't valid UTF-8 are treated alike: the caller
  // moves on to the next name.
  if (!v || !*v || !core::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

// Connects within the limit: the stream, an error text (refused), or
// nothing for a time-out.
std::expected<UnixStream, std::optional<std::string>> connect_within(const std::filesystem::path& path,
                                                                     std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // The terminating zero must fit too, so a path exactly as long as sun_path is refused; the copy
  // below takes size() + 1 bytes.
  if (native.size() >= sizeof(addr.sun_path)) return std::unexpected(std::string("the path is too long"));
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  UnixStream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!stream) return std::unexpected(std::string(std::strerror(errno)));
  // The connect's own wait is the kernel's; the retries on a full listen
  // queue nap on the runtime's clock.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto patience = core::async::deadline_after(limit);
  for (;;) {
    if (::connect(stream.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return stream;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      // Writability only says that the attempt has ended; SO_ERROR then tells whether it
      // succeeded.
      if (!wait_ready(stream.fd(), POLLOUT, deadline)) return std::unexpected(std::nullopt);
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(stream.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return stream;
      return std::unexpected(std::string(std::strerror(err)));
    }
    // A full listen queue: try again until the limit.
    if (errno == EAGAIN) {
      if (core::async::Clock::now() >= patience) return std::unexpected(std::nullopt);
      core::ignore(core::async::sleep_for(std::chrono::milliseconds(10)), "a nap with no token ends only at its time");
      continue;
    }
    return std::unexpected(std::string(std::strerror(errno)));
  }
}

// The peer of a connected socket runs as this user.
bool peer_is_this_user(int fd) {
  // The kernel supplies these credentials, so the peer can't choose them in a message. If they
  // can't be read, the peer counts as another user.
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

// Builds the 50 paths to try, in order of preference. Only the first usable variable sets the base
// folder. The number is the outer loop, so discord-ipc-0 is tried under the five prefixes before
// discord-ipc-1 is tried under the first. With a base of /run/user/1000 the list starts with
// /run/user/1000/discord-ipc-0, then /run/user/1000/app/com.discordapp.Discord/discord-ipc-0.
std::vector<std::filesystem::path> discord_socket_candidates() {
  std::filesystem::path base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
    if (auto v = env_base(name)) {
      base = *v;
      break;
    }
  static constexpr std::array<std::string_view, 5> kPrefixes = {
      "", "app/com.discordapp.Discord/", "app/dev.vencord.Vesktop/", "snap.discord/", "snap.discord-canary/"};
  std::vector<std::filesystem::path> out;
  for (int n = 0; n < 10; ++n)
    for (std::string_view prefix : kPrefixes)
      out.push_back(base / (std::string(prefix) + "discord-ipc-" + std::to_string(n)));
  return out;
}

// Returns the first candidate that accepts a connection and whose peer passes the user check. A
// failing candidate never ends the search, and each one gets the full connect limit for itself, so
// several hanging sockets add up.
std::optional<UnixStream> find_discord_socket(const DiscordLimits& limits) {
  for (const auto& path : discord_socket_candidates()) {
    struct stat st {};
    // Most candidates usually don't exist, so a missing path is passed over without a log line.
    if (::lstat(path.c_str(), &st) != 0) continue;
    auto stream = connect_within(path, limits.connect);
    if (!stream) {
      if (stream.error())
        core::log::debug(kTarget, "Discord socket {} refused: {}", path.string(), *stream.error());
      else
        core::log::debug(kTarget, "Discord socket {} timed out", path.string());
      continue;
    }
    // Under a shared folder such as /tmp the socket may belong to another
    // user, who would then read what the player does.
    if (!peer_is_this_user(stream->fd())) {
      core::log::debug(kTarget, "Discord socket {} refused: {}", path.string(), "its peer runs as another user");
      continue;
    }
    return std::move(*stream);
  }
  return std::nullopt;
}

// The eight header bytes hold the opcode and then the payload length, both little-endian: 01 00 00
// 00 05 00 00 00 announces opcode 1 and five bytes to follow. One deadline covers header and
// payload together.
std::expected<IpcFrame, IpcError> read_ipc_frame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  char header[8];
  if (auto r = read_exact(fd, header, sizeof(header), deadline); !r) return std::unexpected(r.error());
  IpcFrame frame{le32(header), {}};
  const std::uint32_t length = le32(header + 4);
  // The length comes from the peer, so it is checked before the buffer is sized by it. A frame of
  // exactly kMaxIpcFrame bytes still passes.
  if (length > kMaxIpcFrame)
    return std::unexpected(IpcError{std::make_error_code(std::errc::invalid_argument), "Discord IPC frame too large"});
  frame.payload.resize(length);
  if (auto r = read_exact(fd, frame.payload.data(), length, deadline); !r) return std::unexpected(r.error());
  return frame;
}

std::expected<void, IpcError> write_ipc_frame(IpcWriter& writer, IpcOpcode opcode, std::string_view payload,
                                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  core::async::assert_blocking_allowed();
  // Header and payload share one buffer, so a single offset, `sent`, is enough to resume after a
  // partial send.
  std::string buffer;
  buffer.reserve(payload.size() + 8);
  put_le32(buffer, static_cast<std::uint32_t>(opcode));
  put_le32(buffer, static_cast<std::uint32_t>(payload.size()));
  buffer.append(payload);
  std::size_t sent = 0;
  while (sent < buffer.size()) {
    ssize_t n;
    {
      base::MutexLock lock(writer.mutex);
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
      // end the process.
      n = ::send(writer.fd, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
    }
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return std::unexpected(IpcError{std::make_error_code(std::errc::io_error), "write zero"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error(errno));
    if (auto ready = wait_ready(writer.fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
  }
  // A socket has nothing buffered on our side to flush.
  return {};
}

std::expected<void, IpcError> send_ipc_frame(IpcWriter& writer, IpcOpcode opcode, std::string_view payload,
                                             const DiscordLimits& limits) {
  return write_ipc_frame(writer, opcode, payload, std::chrono::steady_clock::now() + limits.write);
}

std::string handshake_json(std::string_view app_id) {
  // The ordered type keeps the keys as inserted, "v" before "client_id"; the plain json type would
  // sort them.
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["client_id"] = app_id;
  return j.dump();
}

// Makes one line from a close frame: a code of 4000 with the message "bad id" gives "4000 bad id",
// and a payload that isn't an object gives "null closed". The code is dumped as JSON, so a code
// sent as a string keeps its quotes.
std::string close_text(std::string_view payload) {
  const nlohmann::json j = parse_payload(payload);
  std::string code = "null", message = "closed";
  if (j.is_object()) {
    if (auto it = j.find("code"); it != j.end()) code = it->dump();
    if (auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
  }
  return code + " " + message;
}

HandshakeOutcome discord_handshake(const UnixStream& stream, std::string_view app_id, const DiscordLimits& limits) {
  // One deadline spans both the write and the reply, so a slow write leaves less time for the
  // read.
  const auto deadline = std::chrono::steady_clock::now() + limits.handshake;
  IpcWriter writer;
  writer.fd = stream.fd();
  auto failed = [](const IpcError& e) {
    // A time-out is left out of the log here, though it yields the same default outcome as the
    // other failures.
    if (e.code != std::errc::timed_out) core::log::debug(kTarget, "Discord handshake failed: {}", e.text);
    return HandshakeOutcome{};
  };
  if (auto w = write_ipc_frame(writer, IpcOpcode::Handshake, handshake_json(app_id), deadline); !w)
    return failed(w.error());
  auto reply = read_ipc_frame(stream.fd(), deadline);
  if (!reply) return failed(reply.error());
  if (reply->opcode == static_cast<std::uint32_t>(IpcOpcode::Close))
    return {HandshakeOutcome::Kind::Refused, close_text(reply->payload)};
  if (reply->opcode == static_cast<std::uint32_t>(IpcOpcode::Frame)) {
    const nlohmann::json j = parse_payload(reply->payload);
    // A missing "evt" reads as null and so differs from "READY". Just one reply is read: any other
    // event or opcode ends in the default outcome.
    if (j.is_object() && j.value("evt", nlohmann::json()) == "READY") return {HandshakeOutcome::Kind::Ready, {}};
  }
  return {};
}

// Blocks while the queue is full and returns false once the receiver is gone, which tells the
// reader to stop. The wake is signalled after the lock is released, so a woken task can take the
// event without waiting for this mutex.
bool ReaderChannel::send(ReaderEvent event) {
  {
    // The reader runs on the blocking pool: waiting for room is allowed there.
    core::async::assert_blocking_allowed();
    base::MutexLock lock(mutex_);
    while (!receiver_gone_ && queue_.size() >= capacity_) space_.wait(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(event));
  }
  wake_->signal();
  return true;
}

void ReaderChannel::finish() {
  {
    base::MutexLock lock(mutex_);
    finished_ = true;
  }
  wake_->signal();
}

std::optional<ReaderEvent> ReaderChannel::try_receive() {
  base::MutexLock lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ReaderEvent e = std::move(queue_.front());
  queue_.pop_front();
  // A slot is free now, so a reader blocked in send() can go on.
  space_.notify_all();
  return e;
}

bool ReaderChannel::finished() const {
  base::MutexLock lock(mutex_);
  // Events still queued hold this back, so a final Lost or Closed event is seen before the channel
  // counts as finished.
  return queue_.empty() && finished_;
}

bool ReaderChannel::has_event() const {
  base::MutexLock lock(mutex_);
  return !queue_.empty();
}

void ReaderChannel::drop_receiver() {
  base::MutexLock lock(mutex_);
  // Set before the notify, so a sender waiting for room wakes, sees the flag and gives up instead
  // of queueing again.
  receiver_gone_ = true;
  queue_.clear();
  space_.notify_all();
}

// Reads frames until the stream ends, Discord closes it or the receiver goes. It never writes to
// the socket: a ping's payload is passed on as an event. Inside the switch, `continue` reads the
// next frame, while `break` only leaves the switch and reaches the `break` after it, which ends
// the loop. Either way out leads to finish().
void run_reader(int fd, ReaderChannel& channel) {
  for (;;) {
    auto frame = read_ipc_frame(fd);
    if (!frame) {
      channel.send({ReaderEvent::Kind::Lost, frame.error().text});
      break;
    }
    switch (frame->opcode) {
      case static_cast<std::uint32_t>(IpcOpcode::Frame): {
        const nlohmann::json j = parse_payload(frame->payload);
        // Only error events are of interest here; they are logged and the connection stays up.
        if (j.is_object() && j.value("evt", nlohmann::json()) == "ERROR") {
          nlohmann::json message = nullptr;
          if (auto data = j.find("data"); data != j.end() && data->is_object())
            if (auto m = data->find("message"); m != data->end()) message = *m;
          core::log::warn(kTarget, "Discord refused an activity: {}", message.dump());
        }
        continue;
      }
      case static_cast<std::uint32_t>(IpcOpcode::Close):
        channel.send({ReaderEvent::Kind::Closed, close_text(frame->payload)});
        break;
      case static_cast<std::uint32_t>(IpcOpcode::Ping):
        if (!channel.send({ReaderEvent::Kind::Ping, std::move(frame->payload)})) break;
        continue;
      default:
        continue;
    }
    break;
  }
  channel.finish();
}

DiscordConnection::DiscordConnection(UnixStream stream, std::shared_ptr<PresenceWake> wake)
    : stream_(std::move(stream)), channel_(std::make_shared<ReaderChannel>(kReaderCapacity, std::move(wake))) {
  writer_.fd = stream_.fd();
  // The task holds its own share of the channel but just the number of the socket, so stream_ has
  // to stay open until the reader has ended.
  reader_ = core::async::spawn_blocking([fd = stream_.fd(), channel = channel_] { run_reader(fd, *channel); });
}

// The receiver is dropped first because a reader blocked on a full queue isn't reading the socket,
// and the shut-down alone wouldn't wake it; the join would then wait forever.
DiscordConnection::~DiscordConnection() {
  // The reader wakes from its read at the shut-down and ends before the
  // socket is closed.
  channel_->drop_receiver();
  ::shutdown(stream_.fd(), SHUT_RDWR);
  core::ignore(reader_.join(core::async::Until::forever()), "only its end is awaited");
}

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!auth::random_bytes(b)) {
    std::random_device device;
    for (auto& x : b) x = static_cast<std::uint8_t>(device());
  }
  // Overwrites the version and variant bits that mark a random UUID: a byte 6 of 0xAB becomes
  // 0x4B, and a byte 8 of 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

// Success means that the frame was written, not that Discord accepted the activity; a refusal
// arrives later as an error event, which run_reader logs. Each call carries a fresh nonce and this
// process's id.
std::expected<void, IpcError> send_activity(DiscordConnection& connection, const nlohmann::json& activity,
                                            const DiscordLimits& limits) {
  // A run-time map: its keys come out in ascending order.
  const nlohmann::json payload = {{"args", {{"activity", activity}, {"pid", ::getpid()}}},
                                  {"cmd", "SET_ACTIVITY"},
                                  {"nonce", random_uuid_v4()}};
  return send_ipc_frame(connection.writer(), IpcOpcode::Frame, payload.dump(), limits);
}

}  // namespace varu::online
