/*
 * Runs the client's end of one QUIC connection over a connected, non-blocking UDP socket, with
 * ngtcp2 for the protocol and GnuTLS for the handshake. The owner feeds it with on_readable and
 * on_expiry, and what arrives reaches the Events object through the ngtcp2 callbacks. Sending
 * calls only queue bytes: packets leave in flush, so the owner must flush after queueing, after
 * reading and after a timer. Queued stream bytes stay in their buffer until the relay acknowledges
 * them. The first reason to close is kept, and from then on most calls do nothing.
 */
#include "relay/quic_connection.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace varu::relay {

namespace {

// TLS 1.3 only, with the suites and groups QUIC's packet protection takes.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// Nanoseconds of the steady clock. expiry() turns ngtcp2's timestamps back into steady_clock time
// points, so both must stay on this clock.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void random_bytes(std::uint8_t* dest, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, n) != 0)
    for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(std::rand());
}

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

}  // namespace

// What the GnuTLS session's pointer leads to: ngtcp2's crypto helpers use it to get from a session
// to its connection. It lives on the heap because the session keeps its address.
struct QuicConnection::ConnRef {
  ngtcp2_crypto_conn_ref ref{};
  QuicConnection* owner = nullptr;
};

// ---- TLS ----

namespace {

// GnuTLS calls this during the handshake, and a non-zero result ends it. The reason is left in the
// owner's TLS failure text, where fail() finds it once ngtcp2 reports a crypto error. Only the
// first certificate, the relay's own, is compared with the pin; the rest of the chain plays no
// part. The pin is dereferenced without a check, so this function may be installed only on a
// configuration that has one, as pinned() does.
int verify_pinned(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* owner = static_cast<QuicConnection*>(ref->user_data);
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n == 0) {
    owner->set_tls_failure(std::string(kNotPinned));
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  auto refusal = pinned_cert_verify(
      std::string_view(reinterpret_cast<const char*>(certs[0].data), certs[0].size), *owner->tls().pin());
  if (refusal) {
    owner->set_tls_failure(std::move(*refusal));
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

core::TextResult<gnutls_certificate_credentials_t> new_credentials() {
  gnutls_certificate_credentials_t cred = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&cred); rv != 0) return std::unexpected(gnutls_text(rv));
  return cred;
}

}  // namespace

// Sessions use these credentials without copying them. Each connection therefore holds a shared
// pointer to its configuration, and its destructor ends the session before that pointer is let go.
TlsClientConfig::~TlsClientConfig() {
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
}

core::TextResult<std::shared_ptr<TlsClientConfig>> TlsClientConfig::pinned(const Fingerprint& fingerprint) {
  std::shared_ptr<TlsClientConfig> c(new TlsClientConfig());
  auto cred = new_credentials();
  if (!cred) return std::unexpected(cred.error());
  c->credentials_ = *cred;
  c->pin_ = pin_text(fingerprint);
  gnutls_certificate_set_verify_function(c->credentials_, verify_pinned);
  return c;
}

// Trusts the certificates named by SSL_CERT_FILE and SSL_CERT_DIR, or the system's store when both
// are unset or empty. Setting either one replaces the system's store and doesn't add to it.
core::TextResult<std::shared_ptr<TlsClientConfig>> TlsClientConfig::system_roots() {
  std::shared_ptr<TlsClientConfig> c(new TlsClientConfig());
  auto cred = new_credentials();
  if (!cred) return std::unexpected(cred.error());
  c->credentials_ = *cred;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  int count = 0;
  if ((file && *file) || (dir && *dir)) {
    // Certificates that don't parse are skipped; a missing file adds none.
    if (file && *file) {
      const int n = gnutls_certificate_set_x509_trust_file(c->credentials_, file, GNUTLS_X509_FMT_PEM);
      if (n > 0) count += n;
    }
    if (dir && *dir) {
      const int n = gnutls_certificate_set_x509_trust_dir(c->credentials_, dir, GNUTLS_X509_FMT_PEM);
      // A negative result is an error code and must not lower the count: 3 certificates from the
      // file and a failing directory still make 3.
      if (n > 0) count += n;
    }
  } else {
    const int n = gnutls_certificate_set_x509_system_trust(c->credentials_);
    if (n > 0) count = n;
  }
  // With no roots every certificate would be refused later in the handshake, so the configuration
  // is refused here with a text that says what to do.
  if (count <= 0) return std::unexpected(std::string("no system root certificates: pin the relay's fingerprint"));
  return c;
}

// ---- ngtcp2 callbacks ----

struct QuicCallbacks {
  // The user_data of every callback is the connection given to ngtcp2_conn_client_new. Returning 0
  // tells ngtcp2 to go on.
  static QuicConnection* self(void* user_data) { return static_cast<QuicConnection*>(user_data); }

  // Gives back no flow-control credit: the receiver must call stream_consumed once it has dealt
  // with the bytes, or the relay's sending stalls. The last call may carry the end flag with no
  // bytes.
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                              std::size_t len, void* user_data, void*) {
    self(user_data)->events_->on_stream_data(id, std::span(data, len), (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    return 0;
  }
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                                      void* user_data, void*) {
    self(user_data)->acked(id, offset, len);
    return 0;
  }
  static int stream_open(ngtcp2_conn* conn, std::int64_t id, void* user_data) {
    if (!ngtcp2_conn_is_local_stream(conn, id)) self(user_data)->events_->on_remote_stream(id);
    return 0;
  }
  static int stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
    auto* s = self(user_data);
    // Erased at the next flush: a flush may be walking the buffers.
    if (auto it = s->sends_.find(id); it != s->sends_.end()) it->second.gone = true;
    // A stream of the relay's that ends makes room for another.
    if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    s->events_->on_stream_closed(id);
    return 0;
  }
  // A reset ends what the relay sends and a stop-sending ends what it wants to receive. Both
  // arrive as on_stream_abort, so a stream that gets both reports it twice.
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
    self(user_data)->events_->on_stream_abort(id);
    return 0;
  }
  static int stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
    self(user_data)->events_->on_stream_abort(id);
    return 0;
  }
  // Undoes the mark flush sets when the stream's window is full, so the next flush offers its
  // bytes again.
  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
    auto* s = self(user_data);
    if (auto it = s->sends_.find(id); it != s->sends_.end()) it->second.blocked = false;
    return 0;
  }
  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user_data) {
    self(user_data)->events_->on_datagram(std::span(data, len));
    return 0;
  }
  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }
  // Supplies a further connection ID for this end, along with the stateless reset token that
  // belongs to it.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConnection*>(ref->user_data)->conn_; }
};

// ---- the connection ----

core::TextResult<std::unique_ptr<QuicConnection>> QuicConnection::start(const SocketAddress& relay,
                                                                                  const std::string& server_name,
                                                                                  std::shared_ptr<TlsClientConfig> tls,
                                                                                  const QuicSettings& settings,
                                                                                  Events* events) {
  // Each early return below destroys this half-built connection, and the destructor releases
  // whatever has been made by then. The events pointer isn't owned and must stay valid for as long
  // as callbacks can run.
  std::unique_ptr<QuicConnection> c(new QuicConnection());
  c->tls_ = std::move(tls);
  c->events_ = events;
  c->settings_ = settings;
  c->remote_len_ = relay.to_sockaddr(c->remote_);
  const int family = relay.v6 ? AF_INET6 : AF_INET;
  c->fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
  SocketAddress any;
  any.v6 = relay.v6;
  sockaddr_storage bind_to{};
  const socklen_t bind_len = any.to_sockaddr(bind_to);
  if (::bind(c->fd_, reinterpret_cast<sockaddr*>(&bind_to), bind_len) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  // Connecting a UDP socket sends nothing. It fixes the peer, so plain send and recv work and
  // datagrams from other addresses are filtered out, and it lets the kernel report a refused port
  // as ECONNREFUSED, which send_packet and on_readable rely on.
  if (::connect(c->fd_, reinterpret_cast<sockaddr*>(&c->remote_), c->remote_len_) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  // Read after connecting, when the kernel has settled which local address reaches the relay;
  // ngtcp2 needs it for the path.
  c->local_len_ = sizeof c->local_;
  ::getsockname(c->fd_, reinterpret_cast<sockaddr*>(&c->local_), &c->local_len_);

  ngtcp2_callbacks cb{};
  // The handshake and packet protection go to ngtcp2's ready-made crypto helpers; streams,
  // datagrams and random bytes go to QuicCallbacks.
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_stream_data = QuicCallbacks::recv_stream_data;
  cb.acked_stream_data_offset = QuicCallbacks::acked_stream_data_offset;
  cb.stream_open = QuicCallbacks::stream_open;
  cb.stream_close = QuicCallbacks::stream_close;
  cb.stream_reset = QuicCallbacks::stream_reset;
  cb.stream_stop_sending = QuicCallbacks::stream_stop_sending;
  cb.extend_max_stream_data = QuicCallbacks::extend_max_stream_data;
  cb.recv_datagram = QuicCallbacks::recv_datagram;
  cb.rand = QuicCallbacks::rand;
  cb.get_new_connection_id = QuicCallbacks::get_new_connection_id;

  ngtcp2_cid dcid{}, scid{};
  // QUIC version 1 wants 8 to 20 bytes for the first destination ID a client makes up.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = 17;
  random_bytes(scid.data, scid.datalen);

  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  // The session times the handshake itself.
  s.handshake_timeout = UINT64_MAX;
  // Upper limits for the receive windows, which ngtcp2 may widen from the initial sizes set below:
  // to 24 MiB for the connection and 16 MiB for one stream.
  s.max_window = 24 * 1024 * 1024;
  s.max_stream_window = 16 * 1024 * 1024;

  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  // A stream starts with 1 MiB of credit and the connection with 8 MiB. Eight streams left unread
  // can thus use up the connection's credit, and a ninth then waits until stream_consumed returns
  // some.
  p.initial_max_stream_data_bidi_local = 1024 * 1024;
  p.initial_max_stream_data_bidi_remote = 1024 * 1024;
  p.initial_max_data = 8 * 1024 * 1024;
  // The number of streams the relay may have open at once; stream_close adds one each time such a
  // stream ends, so the allowance doesn't run out.
  p.initial_max_streams_bidi = settings.remote_bidi_streams;
  p.initial_max_streams_uni = settings.remote_uni_streams;
  // ngtcp2 counts in nanoseconds: 30000 ms times 1,000,000 makes 30 seconds.
  p.max_idle_timeout = static_cast<ngtcp2_duration>(settings.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  // A non-zero size is what announces that datagram frames are accepted at all.
  p.max_datagram_frame_size = 65535;

  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c->local_);
  path.local.addrlen = c->local_len_;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_);
  path.remote.addrlen = c->remote_len_;

  if (int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, c.get());
      rv != 0)
    return std::unexpected(std::string(ngtcp2_strerror(rv)));
  // Has to be shorter than the idle timeout in force to keep a quiet connection alive.
  ngtcp2_conn_set_keep_alive_timeout(c->conn_,
                                     static_cast<ngtcp2_duration>(settings.keep_alive.count()) * NGTCP2_MILLISECONDS);

  if (int rv = gnutls_init(&c->session_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
      rv != 0)
    return std::unexpected(gnutls_text(rv));
  const char* err_pos = nullptr;
  if (int rv = gnutls_priority_set_direct(c->session_, kPriority, &err_pos); rv != 0)
    return std::unexpected(std::string("no initial cipher suite found"));
  if (ngtcp2_crypto_gnutls_configure_client_session(c->session_) != 0)
    return std::unexpected(std::string("invalid cipher suite specified"));
  // Set before the first flush, since the handshake helpers look the connection up through it.
  c->ref_ = std::make_unique<ConnRef>();
  c->ref_->ref.get_conn = QuicCallbacks::get_conn;
  c->ref_->ref.user_data = c.get();
  gnutls_session_set_ptr(c->session_, &c->ref_->ref);
  if (int rv = gnutls_credentials_set(c->session_, GNUTLS_CRD_CERTIFICATE, c->tls_->credentials()); rv != 0)
    return std::unexpected(gnutls_text(rv));
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kRelayAlpn.data())),
                      static_cast<unsigned>(kRelayAlpn.size())};
  // Mandatory, so that a handshake without the relay protocol agreed on fails instead of going on.
  if (int rv = gnutls_alpn_set_protocols(c->session_, &alpn, 1, GNUTLS_ALPN_MANDATORY); rv != 0)
    return std::unexpected(gnutls_text(rv));
  // An IP literal is sent as no name at all, as TLS wants.
  if (!parse_socket_address(fmt::format("{}:0", server_name)) && !parse_socket_address(fmt::format("[{}]:0", server_name))) {
    if (int rv = gnutls_server_name_set(c->session_, GNUTLS_NAME_DNS, server_name.data(), server_name.size()); rv != 0)
      return std::unexpected(gnutls_text(rv));
  }
  // Without a pin, GnuTLS checks the chain against the loaded roots and the certificate against
  // this name. With a pin, verify_pinned decides alone. GnuTLS keeps the pointer and not a copy of
  // the name, so the caller's string must stay alive and unchanged while a handshake can run.
  if (!c->tls_->pin()) gnutls_session_set_verify_cert(c->session_, server_name.c_str(), 0);
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->session_);
  // Sends the first handshake packet. It comes last because writing it starts the TLS session
  // attached just above.
  c->flush();
  return c;
}

QuicConnection::~QuicConnection() {
  // The connection goes before the session, as it holds a handle to it. Members such as the TLS
  // configuration are released after this body.
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
  if (fd_ >= 0) ::close(fd_);
}

// When on_expiry is due; a time in the past means at once. The furthest time point stands for no
// timer.
std::chrono::steady_clock::time_point QuicConnection::expiry() const {
  if (closed_) return std::chrono::steady_clock::time_point::max();
  const ngtcp2_tstamp t = ngtcp2_conn_get_expiry(conn_);
  // Checked before the conversion: as signed nanoseconds, UINT64_MAX would turn into -1 and look
  // long overdue.
  if (t == UINT64_MAX) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

bool QuicConnection::handshake_completed() const { return conn_ && ngtcp2_conn_get_handshake_completed(conn_); }

// Later reasons are dropped, so the text tells the first cause and not what followed from it.
void QuicConnection::mark_closed(std::string text) {
  if (closed_) return;
  closed_ = true;
  close_text_ = std::move(text);
}

// Puts the relay's close into words. Only an application close fills peer_app_close_, which lets a
// caller tell the relay's own code from a transport error. With code 3 and no reason the text is
// "closed by the relay (code 3)"; a reason follows after a colon.
void QuicConnection::record_peer_close() {
  ngtcp2_connection_close_error ccerr{};
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    peer_app_close_ = std::pair{ccerr.error_code, reason};
    mark_closed(reason.empty() ? fmt::format("closed by the relay (code {})", ccerr.error_code)
                               : fmt::format("closed by the relay (code {}): {}", ccerr.error_code, reason));
  } else {
    mark_closed(reason.empty() ? fmt::format("the relay ended the connection (transport error {})", ccerr.error_code)
                               : fmt::format("the relay ended the connection (transport error {}): {}",
                                             ccerr.error_code, reason));
  }
}

// Ends the connection on an ngtcp2 error code: finds a text for it, tries to send a close packet,
// then marks it closed. If the peer has closed already, or the idle timeout has passed, no packet
// is sent.
void QuicConnection::fail(int liberr) {
  if (closed_) return;
  if (liberr == NGTCP2_ERR_DRAINING || liberr == NGTCP2_ERR_CLOSING) {
    record_peer_close();
    return;
  }
  if (liberr == NGTCP2_ERR_IDLE_CLOSE) {
    mark_closed("the connection timed out");
    return;
  }
  std::string text;
  if (liberr == NGTCP2_ERR_CRYPTO) {
    // From the most exact reason to the least: the pin check's own text, then GnuTLS's verdict on
    // the chain, then the TLS alert. ngtcp2 reports all of them as the same crypto error.
    if (tls_failure_) {
      text = *tls_failure_;
    } else if (const unsigned status = gnutls_session_get_verify_cert_status(session_); status != 0) {
      gnutls_datum_t out{};
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text = fmt::format("the relay's certificate was refused: {}",
                           std::string_view(reinterpret_cast<const char*>(out.data), out.size));
        // GnuTLS allocated this text, so it is freed here, after the format call has copied it.
        gnutls_free(out.data);
      } else {
        text = "the relay's certificate was refused";
      }
    } else if (const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_); alert != 0) {
      const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
      text = fmt::format("TLS handshake failed: {}", name ? name : "alert");
    } else {
      text = "TLS handshake failed";
    }
  } else if (liberr == NGTCP2_ERR_DROP_CONN) {
    text = "the connection was dropped";
  } else {
    text = fmt::format("QUIC error: {}", ngtcp2_strerror(liberr));
  }
  // Tell the relay before giving up, where the state allows it.
  ngtcp2_connection_close_error ccerr{};
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  std::uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buf, sizeof buf, &ccerr, now_ts());
  if (n > 0) send_packet(buf, static_cast<std::size_t>(n));
  // If sending the close packet found the relay gone, the connection is already marked closed and
  // that text stays.
  mark_closed(std::move(text));
}

// Returns whether the caller may go on sending, not whether the packet left: a lost packet counts
// as true. A refusal during the handshake is treated as such a loss here.
bool QuicConnection::send_packet(const std::uint8_t* data, std::size_t n) {
  for (;;) {
    const ssize_t w = ::send(fd_, data, n, 0);
    if (w >= 0) return true;
    if (errno == EINTR) continue;
    // The relay's port refuses a live connection: nothing listens there any
    // more, and the connection is gone at once (not at its idle timeout).
    if (errno == ECONNREFUSED && handshake_completed()) {
      mark_closed(std::string(kRelayGone));
      return false;
    }
    // A full socket buffer loses the packet; QUIC sends it again.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED;
  }
}

void QuicConnection::on_readable() {
  std::uint8_t buf[65536];
  // At most 256 turns a call, so a steady stream of packets can't keep the owner's loop from its
  // other work; what remains waits in the socket. The closed flag is tested each turn because a
  // callback may close the connection.
  for (int i = 0; i < 256 && !closed_; ++i) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nobody listens there: a handshake can't succeed, and a live
      // connection is gone.
      if (errno == ECONNREFUSED) mark_closed(handshake_completed() ? std::string(kRelayGone) : "connection refused");
      return;
    }
    // The same two addresses that start gave ngtcp2, so each packet belongs to the one known path.
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_);
    path.local.addrlen = local_len_;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote_);
    path.remote.addrlen = remote_len_;
    ngtcp2_pkt_info pi{};
    // The callbacks run inside this call. Acknowledgements and other answers are only prepared and
    // wait for the next flush.
    const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, buf, static_cast<std::size_t>(n), now_ts());
    if (rv != 0) {
      fail(rv);
      return;
    }
  }
}

void QuicConnection::on_expiry() {
  if (closed_) return;
  // Handles lost packets and timeouts in ngtcp2's state only; resending takes a flush afterwards.
  const int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    fail(rv);
    return;
  }
}

// Frees the chunks that are acknowledged to their last byte; ngtcp2 points into them for
// resending, so they can't go sooner. With chunks of 100 and 50 bytes from offset 0, an
// acknowledgement up to 120 drops the first and moves front_offset to 100, while the second stays
// because it ends at 150.
void QuicConnection::acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto it = sends_.find(id);
  if (it == sends_.end()) return;
  SendBuffer& b = it->second;
  b.acked = std::max(b.acked, offset + len);
  while (!b.chunks.empty() && b.front_offset + b.chunks.front().size() <= b.acked) {
    b.front_offset += b.chunks.front().size();
    b.chunks.pop_front();
  }
  // Sent after the buffer has shrunk, so a handler that asks stream_unacked sees the new figure.
  events_->on_stream_acked(id);
}

// Builds and sends one packet a round, at most 1024 a call. Datagrams go first once the handshake
// is done, then the streams in turn; with neither, ngtcp2 writes what it has itself, such as
// handshake data and acknowledgements. It stops when ngtcp2 has nothing it may send or the socket
// fails.
void QuicConnection::flush() {
  if (closed_) return;
  std::vector<std::uint8_t> buf(ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  // Done before the iterator below is taken, as erasing later could leave it pointing at a removed
  // buffer.
  std::erase_if(sends_, [](const auto& kv) { return kv.second.gone; });
  auto next = sends_.begin();
  for (int packets = 0; packets < 1024; ++packets) {
    const ngtcp2_tstamp ts = now_ts();
    ngtcp2_ssize n = 0;
    if (!datagrams_.empty() && handshake_completed()) {
      const std::string& d = datagrams_.front();
      ngtcp2_vec v{reinterpret_cast<std::uint8_t*>(const_cast<char*>(d.data())), d.size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, nullptr, buf.data(), buf.size(), &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
      // These two errors concern the datagram alone and cost only that datagram; other errors end
      // the connection.
      if (n < 0 && n != NGTCP2_ERR_INVALID_ARGUMENT && n != NGTCP2_ERR_INVALID_STATE) {
        fail(static_cast<int>(n));
        return;
      }
      // Sent, refused (too large for the relay), or twice left out of a
      // packet: a datagram is never sent again.
      if (accepted || n < 0 || ++front_tries_ > 1) {
        // Must come before the pop, because d refers to the front element.
        datagram_bytes_ -= d.size();
        datagrams_.pop_front();
        front_tries_ = 0;
        // No packet was written, so there is nothing to send this round. A datagram left out of a
        // packet that was written still falls through to the send below.
        if (n < 0) continue;
      }
    } else {
      // The next stream with something to send, in turn.
      std::int64_t id = -1;
      SendBuffer* sb = nullptr;
      // Looks at each buffer at most once and leaves the iterator behind the one it picks. Three
      // streams with plenty to send therefore get one packet each before the first has its second.
      for (std::size_t tried = 0; tried < sends_.size(); ++tried) {
        if (next == sends_.end()) next = sends_.begin();
        SendBuffer& b = next->second;
        // Either unsent bytes the stream's window may still take, or a bare end mark after the
        // last byte. The end mark needs no window, so a blocked stream can still send it.
        const bool has = (b.sent < b.end && !b.blocked) || (b.fin && !b.fin_sent && b.sent == b.end);
        auto here = next++;
        if (has) {
          id = here->first;
          sb = &here->second;
          break;
        }
      }
      if (sb) {
        ngtcp2_vec v[16];
        std::size_t vc = 0;
        std::uint64_t at = sb->front_offset;
        for (const std::string& ch : sb->chunks) {
          const std::uint64_t ch_end = at + ch.size();
          if (ch_end > sb->sent && vc < 16) {
            // Skips the part of a chunk that was sent before. With front_offset 100, chunks of 50
            // and 30 and sent at 120, the first is offered from byte 20 on (30 bytes) and the
            // second whole: 60 in all, which reaches the end at 180.
            const std::size_t skip = sb->sent > at ? static_cast<std::size_t>(sb->sent - at) : 0;
            v[vc].base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(ch.data())) + skip;
            v[vc].len = ch.size() - skip;
            ++vc;
          }
          at = ch_end;
        }
        std::uint64_t offered = 0;
        for (std::size_t i = 0; i < vc; ++i) offered += v[i].len;
        // With more than 16 chunks waiting, not everything is offered, and setting the end mark
        // then would cut the stream short.
        const bool all = sb->sent + offered == sb->end;
        const std::uint32_t flags = (sb->fin && all) ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0;
        ngtcp2_ssize accepted = -1;
        n = ngtcp2_conn_writev_stream(conn_, &ps.path, nullptr, buf.data(), buf.size(), &accepted, flags, id, v, vc, ts);
        // Takes this stream out of the turn until extend_max_stream_data clears the mark, and
        // tries the next one.
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          sb->blocked = true;
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // Reset or closed meanwhile: its bytes go nowhere, and its buffer goes at the next flush.
          sb->sent = sb->end;
          sb->fin_sent = true;
          sb->gone = true;
          continue;
        }
        if (n < 0) {
          fail(static_cast<int>(n));
          return;
        }
        // Stays at -1 when the packet had no room for this stream. Zero counts as accepted, since
        // a bare end mark carries no bytes and must still set fin_sent, or it would be offered
        // again.
        if (accepted >= 0) {
          sb->sent += static_cast<std::uint64_t>(accepted);
          if (flags && sb->sent == sb->end) sb->fin_sent = true;
        }
      } else {
        n = ngtcp2_conn_write_pkt(conn_, &ps.path, nullptr, buf.data(), buf.size(), ts);
        if (n < 0) {
          fail(static_cast<int>(n));
          return;
        }
      }
    }
    // Nothing more to write, or congestion control allows no more for now.
    if (n == 0) break;
    if (!send_packet(buf.data(), static_cast<std::size_t>(n))) break;
  }
  // Tells ngtcp2 when this burst ended, from which it paces the next one.
  ngtcp2_conn_update_pkt_tx_time(conn_, now_ts());
}

// Gives nothing when ngtcp2 won't open a stream, for instance with the relay's stream limit used
// up. A new stream gets its empty buffer here; one the relay opened gets its buffer at the first
// send or finish.
std::optional<std::int64_t> QuicConnection::open_stream() {
  std::int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return std::nullopt;
  sends_[id];
  return id;
}

// Copies the bytes into a chunk of their own. There is no limit here: a caller that wants one has
// to watch stream_unacked. Bytes given after the stream's finish are dropped.
void QuicConnection::stream_send(std::int64_t id, std::string_view bytes) {
  if (bytes.empty()) return;
  SendBuffer& b = sends_[id];
  if (b.fin) return;
  b.chunks.emplace_back(bytes);
  b.end += bytes.size();
}

// Only marks the end; flush sends it behind the bytes already queued.
void QuicConnection::stream_finish(std::int64_t id) { sends_[id].fin = true; }

// Counts what is queued as well as what is on its way: of 1000 bytes with 600 sent and 400
// acknowledged, 600 remain. A stream without a buffer gives 0.
std::size_t QuicConnection::stream_unacked(std::int64_t id) const {
  auto it = sends_.find(id);
  return it == sends_.end() ? 0 : static_cast<std::size_t>(it->second.end - it->second.acked);
}

// Both windows need the credit. Bytes count against the stream's and the connection's, and if only
// the stream's were raised, the connection's would run dry and stop every stream.
void QuicConnection::stream_consumed(std::int64_t id, std::size_t n) {
  if (closed_ || n == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

// Gives up both directions with the same code. The buffer is set as if all were sent and
// acknowledged, so flush passes it by, stream_unacked gives 0 and later sends are dropped. Its
// bytes can go at once, since a reset stream's data isn't sent again.
void QuicConnection::stream_abort(std::int64_t id, std::uint64_t code) {
  if (closed_) return;
  ngtcp2_conn_shutdown_stream_write(conn_, id, code);
  ngtcp2_conn_shutdown_stream_read(conn_, id, code);
  if (auto it = sends_.find(id); it != sends_.end()) {
    it->second.chunks.clear();
    it->second.front_offset = it->second.end;
    it->second.sent = it->second.acked = it->second.end;
    it->second.fin = it->second.fin_sent = true;
  }
}

// Refuses what would take the queue over its byte limit: with a limit of 1000 and 900 queued, 100
// more bytes fit and 200 don't. True means queued, not delivered.
bool QuicConnection::send_datagram(std::string datagram) {
  if (closed_ || datagram_bytes_ + datagram.size() > settings_.datagrams_out) return false;
  datagram_bytes_ += datagram.size();
  datagrams_.push_back(std::move(datagram));
  return true;
}

// Closes at once with the application's code and reason. Bytes and datagrams still queued are left
// unsent, as flush does nothing afterwards.
void QuicConnection::close(std::uint64_t code, std::string_view reason) {
  if (closed_) return;
  ngtcp2_connection_close_error ccerr{};
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  std::uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buf, sizeof buf, &ccerr, now_ts());
  if (n > 0) {
    // Kept so that linger can repeat it; the relay may miss the first one.
    close_packet_.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    send_packet(buf, static_cast<std::size_t>(n));
  }
  mark_closed("closed by us");
}

// Blocks for a short while after close() and answers packets that still arrive with the same close
// packet, so a relay that missed it learns of the end. Returns at once when close() wrote no
// packet.
void QuicConnection::linger(std::chrono::steady_clock::time_point deadline) {
  if (close_packet_.empty()) return;
  const auto pto = std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
  // Three probe timeouts, or the caller's deadline if that is sooner: at 50 ms each the wait is
  // 150 ms even when a second is allowed.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + 3 * pto);
  std::uint8_t buf[65536];
  for (;;) {
    // Rounded up, as 0.4 ms rounded down would be 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    bool any = false;
    while (::recv(fd_, buf, sizeof buf, 0) >= 0) any = true;
    // One answer for everything that had arrived, however many packets were read.
    if (any) send_packet(reinterpret_cast<const std::uint8_t*>(close_packet_.data()), close_packet_.size());
  }
}

}  // namespace varu::relay
