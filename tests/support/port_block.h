// Blocks of ports for tests whose dev servers search their ports from a
// `portBase`. A block lies below the kernel's ephemeral range, so no
// outgoing connection of any program takes one of its ports between the
// search's probe and the server's bind, and in a span of its own: above the
// window flows' blocks (20000..25400), the game's 25565 and the searches
// from the bench's default base (25700..27700).
//
// A block is claimed as the window flows claim theirs: by a listener on its
// last port, held while the `PortBlock` lives. Another process (of this run
// or any other) skips a block whose claim it can't bind, and a dev server's
// port search passes over the claim like any port in use; the other ports
// of a block were free when it was claimed.
#pragma once

#include <cstdint>
#include <utility>

#include "base/unique_fd.h"

namespace varu::testing {

class PortBlock {
 public:
  // The ports of every block, the claim included.
  static constexpr std::uint16_t kSize = 40;
  // Where the blocks start.
  static constexpr std::uint16_t kFirst = 27800;

  // Claims a free block for a test whose servers take `need` ports (at
  // most kSize - 1; more throws std::invalid_argument). The search starts at
  // a block of its own for each process; `first_try`, when not 0, starts it
  // at the block holding that port.
  // Throws std::runtime_error, with the reason and the way out, when no
  // block is free: the ephemeral range leaves none or only a few (it starts
  // below its usual 32768: move it), or every one of the usual many is taken
  // (how many claimed, how many with a port in use: run fewer tests).
  static PortBlock claim(std::uint16_t need = kSize - 1, std::uint16_t first_try = 0);
  // The same search for blocks ending below `end` in place of the ephemeral
  // range's first port.
  static PortBlock claim_below(std::uint16_t end, std::uint16_t need = kSize - 1, std::uint16_t first_try = 0);

  PortBlock(PortBlock&&) noexcept = default;
  PortBlock& operator=(PortBlock&&) noexcept = default;

  // The block's first port, the `portBase` to set.
  std::uint16_t base() const { return base_; }
  // The port the claim listens on, the block's last.
  std::uint16_t claim_port() const { return static_cast<std::uint16_t>(base_ + kSize - 1); }

 private:
  PortBlock(std::uint16_t base, base::UniqueFd claim) : base_(base), claim_(std::move(claim)) {}

  std::uint16_t base_ = 0;
  base::UniqueFd claim_;
};

// Where the blocks end: the ephemeral range's first port (from
// /proc/sys/net/ipv4/ip_local_port_range).
std::uint16_t port_blocks_end();

}  // namespace varu::testing
