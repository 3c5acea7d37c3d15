// Our relay client for bench/relay/run: shares one Minecraft target through
// a relay, prints "ready" once the relay has accepted the share, and stops
// when its standard input closes.
//
//   varu_relay_bench RELAY FINGERPRINT TARGET
#include <cstdio>
#include <iostream>
#include <string>

#include "relay/client.h"

int main(int argc, char** argv) {
  using namespace varu::relay;
  if (argc != 4) {
    std::fprintf(stderr, "usage: varu_relay_bench RELAY FINGERPRINT TARGET\n");
    return 2;
  }
  RelayConfig config;
  config.relay = argv[1];
  config.token = "bench";
  config.fingerprint = argv[2];
  auto target = parse_socket_address(argv[3]);
  if (!target) return 2;
  config.minecraft = *target;
  auto handle = relay_start(config);
  auto state = handle.state();
  auto ready = state.wait_for([](const RelayState& s) { return s.kind != RelayState::Kind::Connecting; },
                              varu::core::async::Until::forever());
  if (!ready || ready->kind != RelayState::Kind::Ready) {
    std::fprintf(stderr, "relay: %s %s\n", ready ? std::string(ready->word()).c_str() : "?", ready ? ready->error.c_str() : "");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::move(handle).stop();
  return 0;
}
