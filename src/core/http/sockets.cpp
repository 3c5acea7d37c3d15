/*
 * Keeps a locked list of a connection cache's open sockets, fed by libcurl's open and close
 * callbacks, and looks them up by local port.
 */
#include "core/http/sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varu::core {

int HttpSockets::on_open(void* self, curl_socket_t sock, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HttpSockets*>(self)->add(sock);
  return CURL_SOCKOPT_OK;
}

int HttpSockets::on_close(void* self, curl_socket_t sock) {
  // Taken off the list before closing: once closed, the number can be given to a new socket on
  // another thread, and a late removal would drop that socket's entry.
  static_cast<HttpSockets*>(self)->remove(sock);
  return ::close(sock);
}

void HttpSockets::watch(CURL* e) {
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &HttpSockets::on_open);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &HttpSockets::on_close);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t HttpSockets::find(long port) {
  std::lock_guard lock(mutex_);
  for (auto& [sock, local] : open_) {
    // A port is read once and then kept; an entry still at 0 is tried again at the next look-up.
    if (local == 0) local = local_port(sock);
    if (local == port) return sock;
  }
  return CURL_SOCKET_BAD;
}

void HttpSockets::add(curl_socket_t sock) {
  std::lock_guard lock(mutex_);
  open_.emplace_back(sock, 0);
}

void HttpSockets::remove(curl_socket_t sock) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const auto& entry) { return entry.first == sock; });
}

long HttpSockets::local_port(curl_socket_t sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  // The port comes in network byte order: 50000 would read as 20675 on a little-endian machine
  // without the conversion.
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return 0;
}

}  // namespace varu::core
