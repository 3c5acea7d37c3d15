// One QUIC client connection to the relay over one UDP socket, on ngtcp2
// with GnuTLS. Not thread-safe: one poll loop drives it (the session's),
// asking for its socket, its next expiry, and calling `on_readable`,
// `on_expiry` and `flush`. What the connection hears goes to its `Events`.
//
// Stream data handed to `stream_send` is kept until the relay acknowledges
// it. Received stream data is credited back to the relay's flow control
// only when the owner says it has used it (`stream_consumed`).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "relay/fingerprint.h"
#include "relay/socket_address.h"

struct ngtcp2_conn;
struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

namespace varu::relay {

inline constexpr std::string_view kRelayAlpn = "varu-relay/1";

// The TLS side of a client, made once per client: the credentials with
// either the pin's verify function or the trusted roots.
class TlsClientConfig {
 public:
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  // Accepts only the certificate whose SHA-256 is `fingerprint`.
  static core::TextResult<std::shared_ptr<TlsClientConfig>> pinned(const Fingerprint& fingerprint);
  // Trusts the system's roots (or SSL_CERT_FILE and SSL_CERT_DIR when set)
  // and checks the relay's name. Reads files: for the blocking pool.
  static core::TextResult<std::shared_ptr<TlsClientConfig>> system_roots();

  gnutls_certificate_credentials_st* credentials() const { return credentials_; }
  const std::optional<std::string>& pin() const { return pin_; }

 private:
  TlsClientConfig() = default;
  gnutls_certificate_credentials_st* credentials_ = nullptr;
  std::optional<std::string> pin_;
};

// The transport settings a relay connection asks for.
struct QuicSettings {
  std::chrono::milliseconds keep_alive{10'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::uint64_t remote_bidi_streams = 1024;
  std::uint64_t remote_uni_streams = 0;
  std::size_t datagrams_in = 1'250'000;
  std::size_t datagrams_out = 1'048'576;
};

// Why a live connection ended when the relay's port refused a packet: the
// relay process is gone.
inline constexpr std::string_view kRelayGone = "the relay is gone (its port refuses packets)";

class QuicConnection {
 public:
  class Events {
   public:
    virtual ~Events() = default;
    // The relay opened a bidirectional stream.
    virtual void on_remote_stream(std::int64_t id) = 0;
    // Bytes of a stream, in order; `fin` when its sending side ended.
    virtual void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) = 0;
    // The relay reset its sending side, or asked ours to stop.
    virtual void on_stream_abort(std::int64_t id) = 0;
    // Both halves are done; the id is free.
    virtual void on_stream_closed(std::int64_t id) = 0;
    // Sent data of a stream was acknowledged: room for more.
    virtual void on_stream_acked(std::int64_t id) = 0;
    virtual void on_datagram(std::span<const std::uint8_t> data) = 0;
  };

  // Makes the socket (bound to the unspecified address of the relay's
  // family, port 0) and the connection, and sends the first packets.
  static core::TextResult<std::unique_ptr<QuicConnection>> start(const SocketAddress& relay,
                                                                           const std::string& server_name,
                                                                           std::shared_ptr<TlsClientConfig> tls,
                                                                           const QuicSettings& settings,
                                                                           Events* events);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  int fd() const { return fd_; }
  // When `on_expiry` is due, on the steady clock.
  std::chrono::steady_clock::time_point expiry() const;
  void on_readable();
  void on_expiry();
  // Writes every packet there is room for.
  void flush();

  bool handshake_completed() const;
  // The connection is over (closed by either side, lost, or failed).
  bool closed() const { return closed_; }
  // Why it is over, in words.
  const std::string& close_text() const { return close_text_; }
  // The relay's application close code and reason, when it closed so.
  std::optional<std::pair<std::uint64_t, std::string>> peer_application_close() const { return peer_app_close_; }

  // A new stream of ours; none while the relay allows no more.
  std::optional<std::int64_t> open_stream();
  void stream_send(std::int64_t id, std::string_view bytes);
  void stream_finish(std::int64_t id);
  // Bytes given to `stream_send` not yet acknowledged.
  std::size_t stream_unacked(std::int64_t id) const;
  void stream_consumed(std::int64_t id, std::size_t n);
  // Resets the sending half and stops the receiving half with `code`.
  void stream_abort(std::int64_t id, std::uint64_t code);
  // Queues a datagram; false when the out queue is full (it is dropped).
  bool send_datagram(std::string datagram);
  // Sends our close (application `code`, `reason`) once; the connection is
  // then over.
  void close(std::uint64_t code, std::string_view reason);

  // After our close: until `deadline`, or three probe time-outs when
  // sooner, answers what still comes from the relay with the close again,
  // so that a lost close doesn't leave the relay waiting for its idle limit.
  void linger(std::chrono::steady_clock::time_point deadline);

  // For the TLS verify callback.
  const TlsClientConfig& tls() const { return *tls_; }
  void set_tls_failure(std::string text) { tls_failure_ = std::move(text); }

 private:
  QuicConnection() = default;
  struct SendBuffer {
    std::deque<std::string> chunks;
    std::uint64_t front_offset = 0;  // stream offset of chunks.front()[0]
    std::uint64_t end = 0;           // stream offset after every queued byte
    std::uint64_t sent = 0;          // handed to ngtcp2 up to here
    std::uint64_t acked = 0;
    bool fin = false;
    bool fin_sent = false;
    bool blocked = false;  // flow control, until more credit comes
    bool gone = false;     // the stream is closed
  };
  friend struct QuicCallbacks;

  void fail(int liberr);
  void mark_closed(std::string text);
  void record_peer_close();
  bool send_packet(const std::uint8_t* data, std::size_t n);
  void acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);

  int fd_ = -1;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_int* session_ = nullptr;
  std::shared_ptr<TlsClientConfig> tls_;
  Events* events_ = nullptr;
  QuicSettings settings_;
  struct ConnRef;
  std::unique_ptr<ConnRef> ref_;
  sockaddr_storage local_{};
  sockaddr_storage remote_{};
  socklen_t local_len_ = 0;
  socklen_t remote_len_ = 0;
  std::map<std::int64_t, SendBuffer> sends_;
  std::deque<std::string> datagrams_;
  std::size_t datagram_bytes_ = 0;
  int front_tries_ = 0;
  bool closed_ = false;
  std::string close_text_;
  std::optional<std::pair<std::uint64_t, std::string>> peer_app_close_;
  std::optional<std::string> tls_failure_;
  std::string close_packet_;
};

}  // namespace varu::relay
