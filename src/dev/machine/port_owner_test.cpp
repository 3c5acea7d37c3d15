#include "dev/machine/port_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/proc.h"
#include "dev/machine/loopback_listener_test_support.h"

namespace varu::dev {
namespace {

TEST(PortOwner, ReadsTheListenersOfATable) {
  // A header, a listener at 25565 (0x63DD) on every interface and one on
  // loopback, a connection from that port, another port's listener, and a
  // line cut short.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:63DD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41234 1 0 100 0\n"
      "   1: 0100007F:63DD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41240 1 0 100 0\n"
      "   2: 0100007F:63DD 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 41301 1 0 20 4\n"
      "   3: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5120 1 0 100 0\n"
      "   4: 00000000:63DD 00000000:0000 0A\n";
  EXPECT_EQ(listening_inodes(table, 25565), (std::vector<std::uint64_t>{41234, 41240}));
  EXPECT_EQ(listening_inodes(table, 8080), (std::vector<std::uint64_t>{5120}));
  EXPECT_TRUE(listening_inodes(table, 41394).empty()) << "a connection's own port listens nowhere";
  // An IPv6 table's addresses are longer; the port after the last colon is the same.
  const std::string six =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:63DD 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 77001 1 0 100 0\n";
  EXPECT_EQ(listening_inodes(six, 25565), (std::vector<std::uint64_t>{77001}));
}

TEST(PortOwner, NamesTheProcessThatListens) {
  LoopbackListener listener;
  const auto self = core::proc::stat_of(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  const auto owner = port_owner(listener.port());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, self->pid);
  EXPECT_EQ(owner->name, self->comm);
}

}  // namespace
}  // namespace varu::dev
