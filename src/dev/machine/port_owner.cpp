/*
 * Turns the text of the two kernel tables into socket inodes, builds from each the link text
 * "socket:[inode]", and compares every readable descriptor link with that list until one matches.
 * Nothing is kept between calls, so an answer describes only the moment of the walk.
 */
#include "dev/machine/port_owner.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/util/fs.h"
#include "core/util/proc.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListen = "0A";  // TCP_LISTEN in the tables' "st" column

// The whole text must be one number that fits T: trailing characters, an empty text or an overflow
// give none. In base 16, "1F90" reads as 8080.
template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> out;
  bool header = true;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    const std::string_view line = table.substr(0, nl);
    // A last line without a newline takes all that remains, since remove_prefix must not go past
    // the end.
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto f = core::proc::fields(line);
    // The size check comes first because it guards the reads of f[3] and f[9].
    if (f.size() < 10 || f[3] != kListen) continue;
    const auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto at = parse_number<std::uint16_t>(f[1].substr(colon + 1), 16);
    const auto inode = parse_number<std::uint64_t>(f[9], 10);
    if (at && *at == port && inode && *inode != 0) out.push_back(*inode);
  }
  return out;
}

std::optional<PortOwner> port_owner(std::uint16_t port) {
  std::vector<std::string> links;
  // A listener on an IPv6 socket appears only in tcp6, even when it also takes IPv4 connections.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto text = core::proc::read_file(table))
      for (auto inode : listening_inodes(*text, port)) links.push_back("socket:[" + std::to_string(inode) + "]");
  if (links.empty()) return std::nullopt;
  for (const auto& stat : core::proc::list_pids()) {
    // Another user's descriptors can't be listed: their folder has no entries here.
    for (const auto& fd : core::folder_paths(core::proc::folder_of(stat.pid) / "fd")) {
      // A descriptor may close between the listing and this read; the error code makes that a
      // skipped entry instead of an exception.
      std::error_code ec;
      const auto target = fs::read_symlink(fd, ec);
      if (ec || std::find(links.begin(), links.end(), target.native()) == links.end()) continue;
      return PortOwner{stat.pid, stat.comm};
    }
  }
  return std::nullopt;
}

}  // namespace varu::dev
