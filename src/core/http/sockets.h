// The open sockets of a connection cache, for the transfers that must reach
// their connection's socket (to acknowledge what it received at once).
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <utility>
#include <vector>

namespace varu::core {

// The open sockets of a connection cache, found by their local port: libcurl
// tells a transfer its connection's port, not its socket. Sockets come in
// through libcurl's socket-options callback and leave through its close
// callback, which closes them; a socket's port is read at its first look-up,
// once it is connected.
class HttpSockets {
 public:
  static int on_open(void* self, curl_socket_t sock, curlsocktype purpose);
  static int on_close(void* self, curl_socket_t sock);

  // Sets `e` up to record the sockets it opens here.
  void watch(CURL* e);

  // The socket bound to `port`, or CURL_SOCKET_BAD.
  curl_socket_t find(long port);

 private:
  void add(curl_socket_t sock);
  void remove(curl_socket_t sock);
  static long local_port(curl_socket_t sock);

  std::mutex mutex_;                                  // a shared cache's sockets open and close on any thread
  std::vector<std::pair<curl_socket_t, long>> open_;  // with the local port, 0 until read
};

}  // namespace varu::core
