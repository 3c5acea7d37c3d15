// Fuzz target: the loopback servers' request head, as it arrives in pieces:
// the scan of the grown buffer must agree with a scan of it whole, a head it
// takes is within the bounds, and its parts go through the gate.
#include <cstdint>
#include <string>
#include <string_view>

#include "online/local_http/gate.h"
#include "online/local_http/loopback_server.h"

using varu::online::local_http::HeadScanner;
using varu::online::local_http::LoopbackServer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte says where the input is cut into pieces.
  const std::size_t piece = 1 + data[0] % 64;
  HeadScanner growing;
  std::string buffer;
  std::expected<std::size_t, std::uint16_t> grown = 0;
  for (std::size_t at = 0; at < all.size() && grown && *grown == 0; at += piece) {
    buffer.append(all.substr(at, piece));
    grown = growing.scan(buffer);
  }
  HeadScanner once;
  const auto whole = once.scan(buffer);
  if (grown != whole) __builtin_trap();
  if (!whole || *whole == 0) return 0;
  if (*whole > LoopbackServer::kMaxHead) __builtin_trap();
  const auto head = varu::online::local_http::parse_request_head(std::string_view(buffer).substr(0, *whole));
  if (!head) return 0;
  if (head->fields.size() > LoopbackServer::kMaxHeaderLines) __builtin_trap();
  (void)varu::online::local_http::check_local_origin([&](std::string_view name) { return head->header(name); },
                                                     "token");
  return 0;
}
