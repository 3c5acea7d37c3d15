/*
 * Decides whether a local port is served by a given process of this user, and parses the URL that
 * names such a port. The kernel's socket tables give the user and inode of each listener, and the
 * process's descriptor links are then searched for one of those inodes. Ownership by another user
 * is ruled out before any descriptors are read. The answer describes the moment of reading;
 * nothing holds the port afterwards.
 */
#include "core/util/socket_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/regular_file.h"

namespace varu::core {

namespace {

// One listening row of a socket table. The inode stays text because it is only ever compared as
// part of a link's name.
struct Listener {
  uid_t uid = 0;
  std::string inode;
};

std::optional<std::uint64_t> hex(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // The whole text must be digits: "1F" gives 31, while "1Fz" and an empty text give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // The last word has no space after it, so the search's npos is cut to the line's length.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// Listening sockets on `port` in one of the kernel's tables.
void listeners_in(const char* table, std::uint16_t port, std::vector<Listener>& out) {
  auto text = base::read_regular_file(table, 64u << 20);
  // A table that can't be read, such as tcp6 on a system without IPv6, adds no listeners.
  if (!text) return;
  std::string_view rest(*text);
  bool header = true;
  while (!rest.empty()) {
    const std::size_t eol = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    if (std::exchange(header, false)) continue;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    const auto w = words(line);
    // The length check covers the fields up to index 9 read below; "0A" is the listening state.
    if (w.size() < 10 || w[3] != "0A") continue;
    const std::size_t colon = w[1].rfind(':');
    // The port is the hexadecimal part after the last colon, so 25565 appears as 63DD. The address
    // before it isn't compared, so a listener on any address counts. Text that isn't a number
    // gives an empty optional, which equals no port.
    if (colon == std::string_view::npos || hex(w[1].substr(colon + 1)) != port) continue;
    std::uint64_t uid = 0;  // decimal, unlike the addresses
    const auto [end, ec] = std::from_chars(w[7].data(), w[7].data() + w[7].size(), uid);
    if (ec != std::errc() || end != w[7].data() + w[7].size()) continue;
    out.push_back(Listener{static_cast<uid_t>(uid), std::string(w[9])});
  }
}

// Each entry in the process's fd folder is a link, and a socket's reads like "socket:[12345]". A
// folder that can't be opened gives false, as does a process that ends during the search; a single
// descriptor closed meanwhile is passed over.
bool holds_socket(pid_t pid, const std::string& inode) {
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec).string() == wanted && !link_ec) return true;
  }
  return false;
}

}  // namespace

PortOwner loopback_port_owner(std::uint16_t port, pid_t pid) {
  std::vector<Listener> found;
  listeners_in("/proc/net/tcp", port, found);
  listeners_in("/proc/net/tcp6", port, found);
  if (found.empty()) return PortOwner::NoListener;
  const uid_t me = ::getuid();
  // One foreign listener decides the answer, even beside one of this user's, since a connection
  // might reach either.
  for (const auto& l : found)
    if (l.uid != me) return PortOwner::OtherUser;
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  // Zero and negative numbers name no single process, so they are turned away before the path is
  // used.
  if (pid <= 0 || ::stat(proc.c_str(), &st) != 0) return PortOwner::OtherProcess;
  if (st.st_uid != me) return PortOwner::OtherUser;
  // One match is enough: a server may listen through separate IPv4 and IPv6 sockets.
  for (const auto& l : found)
    if (holds_socket(pid, l.inode)) return PortOwner::Ours;
  return PortOwner::OtherProcess;
}

std::optional<std::uint16_t> loopback_url_port(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  url.remove_prefix(kPrefix.size());
  // One final slash is dropped; a second fails the digit check.
  if (url.ends_with('/')) url.remove_suffix(1);
  std::uint32_t port = 0;
  // Five digits reach at most 99999, so the sum below can't overflow before the range check.
  if (url.empty() || url.size() > 5) return std::nullopt;
  for (char c : url) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace varu::core
