// The transport under Discord presence: Discord's local RPC over the Unix
// socket a running Discord client listens on. Frames are an opcode and a
// payload length (both u32, little-endian) and the payload, UTF-8 JSON. A
// received frame over 65,536 bytes is refused.
//
// `find_discord_socket` tries the 50 candidate paths under one base folder;
// `discord_handshake` sends the handshake and reads the one reply; then a
// `DiscordConnection` holds the shared write side and a reader task that
// reports Discord's pings, its close and a lost stream through a bounded
// channel of 8 events. Only `SET_ACTIVITY` is ever sent. Before the
// handshake a socket's peer must run as this user: a socket of another
// user (possible under "/tmp") is passed over, as a refusal.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/async/join_handle.h"
#include "online/presence/input.h"

namespace varu::online {

enum class IpcOpcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

inline constexpr std::uint32_t kMaxIpcFrame = 65'536;

// The time limits of the transport.
struct DiscordLimits {
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds handshake{3000};
  std::chrono::milliseconds write{2000};
};

// An open Unix stream socket; closed with the object.
class UnixStream {
 public:
  explicit UnixStream(int fd = -1) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  explicit operator bool() const { return fd_.valid(); }

 private:
  base::UniqueFd fd_;
};

// One I/O failure: the error and its text ("Discord IPC frame too large"
// for an oversized frame).
struct IpcError {
  std::error_code code;
  std::string text;
};

struct IpcFrame {
  std::uint32_t opcode = 0;
  std::string payload;
};

// The 50 candidate paths, in the order they are tried: under the first of
// `XDG_RUNTIME_DIR`, `TMPDIR`, `TMP`, `TEMP` that is set, valid and not
// empty (else "/tmp"), for N from 0 to 9, the base itself then
// "app/com.discordapp.Discord/", "app/dev.vencord.Vesktop/",
// "snap.discord/", "snap.discord-canary/", each with "discord-ipc-N".
std::vector<std::filesystem::path> discord_socket_candidates();

// The first candidate that exists and accepts a connection within the
// connect limit; nothing when none does.
std::optional<UnixStream> find_discord_socket(const DiscordLimits& limits = {});

// Reads one frame; waits at most until `deadline` when one is given.
std::expected<IpcFrame, IpcError> read_ipc_frame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The write side shared by the presence task's sends. The mutex keeps one
// frame's sends together; `fd` is set before the first send and then stays.
struct IpcWriter {
  base::Mutex mutex;
  int fd = -1;
};

// Writes one whole frame, waiting at most until `deadline` when one is
// given (then a timed-out error).
std::expected<void, IpcError> write_ipc_frame(IpcWriter& writer, IpcOpcode opcode, std::string_view payload,
                                              std::optional<std::chrono::steady_clock::time_point> deadline = {});
// `write_ipc_frame` within the write limit.
std::expected<void, IpcError> send_ipc_frame(IpcWriter& writer, IpcOpcode opcode, std::string_view payload,
                                             const DiscordLimits& limits = {});

// {"v":1,"client_id":"<id>"}
std::string handshake_json(std::string_view app_id);

struct HandshakeOutcome {
  enum class Kind { Ready, Refused, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // for a refusal: the close text
};

// Checks the peer, sends the handshake and reads one reply, all within the
// handshake limit.
HandshakeOutcome discord_handshake(const UnixStream& stream, std::string_view app_id, const DiscordLimits& limits = {});

// "{code} {message}" of a Close payload: the code as JSON text (null when
// missing), then the message when it is a text, else "closed".
std::string close_text(std::string_view payload);

struct ReaderEvent {
  enum class Kind { Ping, Closed, Lost };
  Kind kind;
  std::string data;  // the Ping's payload bytes, or the close or error text
};

// The bounded channel from the reader task to the presence task.
class ReaderChannel {
 public:
  ReaderChannel(std::size_t capacity, std::shared_ptr<PresenceWake> wake)
      : capacity_(capacity), wake_(std::move(wake)) {}
  // Waits while full; false once the receiving side is gone.
  bool send(ReaderEvent event);
  // The reader ended without sending anything more.
  void finish();
  // The next event, if any.
  std::optional<ReaderEvent> try_receive();
  // No event is waiting and the reader has ended.
  bool finished() const;
  bool has_event() const;
  // The receiving side is gone: senders stop.
  void drop_receiver();

 private:
  const std::size_t capacity_;
  std::shared_ptr<PresenceWake> wake_;
  mutable base::Mutex mutex_;
  std::condition_variable_any space_;
  std::deque<ReaderEvent> queue_ VARU_GUARDED_BY(mutex_);
  bool finished_ VARU_GUARDED_BY(mutex_) = false;
  bool receiver_gone_ VARU_GUARDED_BY(mutex_) = false;
};

// The reader task's loop over a ready stream.
void run_reader(int fd, ReaderChannel& channel);

// One open connection: the write side, the reader channel and the reader
// task. Destroying it stops the reader and closes the socket.
class DiscordConnection {
 public:
  DiscordConnection(UnixStream stream, std::shared_ptr<PresenceWake> wake);
  ~DiscordConnection();
  DiscordConnection(const DiscordConnection&) = delete;
  DiscordConnection& operator=(const DiscordConnection&) = delete;

  IpcWriter& writer() { return writer_; }
  ReaderChannel& events() { return *channel_; }

 private:
  UnixStream stream_;
  IpcWriter writer_;
  std::shared_ptr<ReaderChannel> channel_;
  core::async::JoinHandle<void> reader_;
};

// Sends SET_ACTIVITY with the activity (or null) and a fresh nonce; does
// not wait for an answer.
std::expected<void, IpcError> send_activity(DiscordConnection& connection, const nlohmann::json& activity,
                                            const DiscordLimits& limits = {});

// A random version-4 UUID, lower-case with hyphens.
std::string random_uuid_v4();

}  // namespace varu::online
