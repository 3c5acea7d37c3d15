// What every copy of a client shares: its connection cache (connections, DNS
// answers, TLS sessions, behind libcurl share handles) and its
// configuration. Seen by the client's and the sessions' transfers only.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "core/http/client.h"
#include "core/http/sockets.h"

namespace varu::core {
namespace internal {

// A libcurl share handle with a lock per kind of data it holds.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() = default;
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Shares `kinds`; the library's text when it can't.
  std::optional<std::string> init(std::initializer_list<curl_lock_data> kinds);
};

// A number of a client's own, never given twice (an address can be).
std::uint64_t new_client_id();

}  // namespace internal

// One connection cache (connections, DNS, TLS sessions) and the
// configuration, shared by every copy of a client; and the DNS and TLS
// session cache its sessions share (each session keeps its connections).
struct HttpClient::Shared {
  HttpClientConfig config;
  HttpSockets sockets;  // of `all`'s connections, outliving them
  internal::Share all;
  internal::Share names;
  // What a thread's kept transfer handle knows the client by.
  std::uint64_t id = internal::new_client_id();
};

}  // namespace varu::core
