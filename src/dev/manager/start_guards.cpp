/*
 * The checks made before a server starts: enough free memory, ports not taken, ports in step with
 * the server's own files, a password file others can't read, and an accepted EULA. Those that look
 * into the server's folder read through a folder handle already held, using one helper that
 * accepts just regular files of limited size. Memory, port and EULA problems become errors with
 * advice, while a readable password is a warning text. Taking the ports from the files can also
 * change the files, the entry and the saved record.
 */
#include "dev/manager/start_guards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/machine/port_owner.h"
#include "dev/machine/port_probe.h"
#include "dev/records/eula.h"
#include "dev/records/folder_trust.h"
#include "dev/records/owner_only.h"
#include "dev/records/props.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_ports.h"

namespace varu::dev {

core::Status budget_error(const MachineBudget& b) {
  // A total of 0 passes without a look at the available memory. Otherwise the floor itself is
  // still enough: with a floor of 1024 MiB, 1024 available passes and 1023 fails.
  if (b.total_memory_mb == 0 || b.available_memory_mb >= b.memory_floor_mb) return {};
  return core::fail(core::CoreError::area(
      "dev_budget", "There isn't enough free memory to start a server.", {},
      fmt::format("{} MiB available, the floor is {} MiB (dev settings memoryFloorMb): stop a server or a client first",
                  b.available_memory_mb, b.memory_floor_mb)));
}

core::Status memory_budget_error(DevManager& manager) {
  const std::uint64_t floor = dev_settings_snapshot(manager).memory_floor_mb;
  return budget_error(read_machine_budget(manager.host_cpu(), floor));
}

// Goes through the whole list, so the detail names each busy port, but the message, the parameters
// and the advice are about the first one. With 25565 and 25575 both taken, the message speaks of
// 25565 and the detail begins "busy: [25565, 25575]".
core::Status busy_ports_error(std::span<const ServerPort> ports) {
  std::vector<std::uint16_t> busy;
  const ServerPort* first = nullptr;
  for (const auto& p : ports)
    if (!port_is_free(p.port)) {
      busy.push_back(p.port);
      if (!first) first = &p;
    }
  if (!first) return {};
  core::Params params{{"port", std::int64_t{first->port}}};
  if (!first->setting.empty()) params.push_back({"setting", std::string(first->setting)});
  // The owner can't always be found; the message then speaks of another program, and the program
  // and pid parameters are left out.
  const auto owner = port_owner(first->port);
  std::string message = fmt::format("Port {} is taken by another program.", first->port);
  std::string stop = "the other program";
  if (owner) {
    params.push_back({"program", owner->name});
    params.push_back({"pid", std::int64_t{owner->pid}});
    message = fmt::format("Port {} is taken by {} (pid {}).", first->port, owner->name, owner->pid);
    stop = owner->name;
  }
  // A port without a setting name can't be changed in the server's files, so stopping its owner is
  // the only advice given.
  const std::string way = first->setting.empty()
                              ? fmt::format("stop {}", stop)
                              : fmt::format("change {} in the server's Files, or stop {}", first->setting, stop);
  return core::fail(core::CoreError::area("dev_port_in_use", std::move(message), std::move(params),
                                          fmt::format("busy: [{}]: {}", fmt::join(busy, ", "), way)));
}

namespace {

// A regular file of the held server folder, open beneath it (a link inside
// followed to its target) and read whole.
struct HeldText {
  // Kept open beside the text, so that a later check of the owner and mode concerns the very file
  // that was read, whatever lies at its name by then.
  base::UniqueFd fd;
  std::string text;
};

// The file `relative` of `folder` and its bytes; none when it is missing,
// not a regular file, leads out of the folder or can't be read.
std::optional<HeldText> read_held_file(const core::FolderHandle& folder, const std::filesystem::path& relative) {
  auto opened = folder.open_file(relative, O_RDONLY);
  // Two things are checked: that the opening didn't fail, and that it gave a file at all.
  if (!opened || !*opened) return std::nullopt;
  HeldText out{.fd = std::move(**opened), .text = {}};
  struct stat st {};
  // Must come before the reading: a device, for one, might never reach an end.
  if (::fstat(out.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > core::kWholeFileLimit) return std::nullopt;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(out.fd.get(), buffer, sizeof buffer);
    // A signal broke into the read before it gave anything; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(n));
    // The size checked above is just that of one moment. A file that grows while it is read is
    // stopped here.
    if (out.text.size() > core::kWholeFileLimit) return std::nullopt;
  }
  return out;
}

}  // namespace

// Brings the record's ports in line with those set in the server's own files, which win over the
// record. Answers true when the record changed and was saved, false when nothing differed. A
// missing or unreadable file leaves the ports as they are; a bad port in it is an error, given
// before anything is written.
core::Result<bool> take_file_ports(const std::filesystem::path& dev_home, ServerEntry& entry,
                                   const core::FolderHandle& folder) {
  const ServerConfig config = entry.config();
  Ports ports = config.ports;
  if (config.kind == ServerKind::Velocity) {
    if (auto held = read_held_file(folder, kVelocityConfigFile)) {
      const FilePorts set = velocity_ports(held->text);
      if (const PortSetting* bad = bad_port(set, false)) return core::fail(bad_port_error(*bad));
      if (set.game.port) ports.game = *set.game.port;
    }
  } else if (auto held = read_held_file(folder, kServerPropertiesFile)) {
    PropertiesDoc doc = parse_properties(held->text);
    const FilePorts set = properties_ports(doc);
    if (const PortSetting* bad = bad_port(set, ports.rcon.has_value())) return core::fail(bad_port_error(*bad));
    if (set.game.port && *set.game.port != ports.game) {
      // The query port follows the game port as the launcher wrote them,
      // so a moved game port doesn't leave the query one behind, taken.
      if (set.query.port == ports.game) {
        // Example: the record says 25570 and the file has server-port 25580 with query.port 25570,
        // so query.port is written as 25580. A query port that differs from the recorded game port
        // was chosen separately and stays.
        properties_set(doc, "query.port", std::to_string(*set.game.port));
        // False means the file wasn't written because its name leads out of the folder. The start
        // ends with that error while the record still has its old ports.
        if (!VARU_TRY(write_server_secret(folder, kServerPropertiesFile, write_properties(doc))))
          return core::fail(leads_out_error(
              folder, kServerPropertiesFile,
              fmt::format("move its query.port along with server-port (set query.port to {} yourself meanwhile)",
                          *set.game.port)));
      }
      // Set after the query port was compared, since that comparison needs the old game port.
      ports.game = *set.game.port;
    }
    // The file's RCON port counts only if the record has one already and the file has RCON
    // switched on.
    if (ports.rcon && set.rcon_enabled && set.rcon.port) ports.rcon = *set.rcon.port;
  }
  if (ports == config.ports) return false;
  ServerConfig saved;
  // Changes just the ports and copies the config as it is now, not the one read at the start, so
  // changes made to other fields in between are kept and saved too.
  entry.update_config([&](ServerConfig& c) {
    c.ports = ports;
    saved = c;
  });
  // The cached connection belongs to the old RCON port, or to one no longer set.
  if (ports.rcon != config.ports.rcon) entry.rcon.reset();
  VARU_TRY_VOID(write_server_config(dev_home, saved, entry.record_folder));
  return true;
}

// Gives a text only if someone besides the owner can read the file, RCON is enabled in it and a
// password is set; in other cases, an unreadable file among them, there is no warning.
std::optional<std::string> readable_rcon_password_warning(const core::FolderHandle& folder) {
  // A link at the name is read through to its target inside the folder:
  // the password lies there, and so do the modes that matter.
  const auto held = read_held_file(folder, kServerPropertiesFile);
  if (!held) return std::nullopt;
  // Asked of the open descriptor, so the modes belong to the same file as the text above.
  const auto readers = readers_besides_owner(held->fd.get());
  if (!readers) return std::nullopt;
  const FilePorts set = properties_ports(parse_properties(held->text));
  if (!set.rcon_enabled || !set.rcon_password) return std::nullopt;
  const std::string who = readers->everyone ? std::string("every user of this computer")
                                            : fmt::format("the members of the group {}", *readers->group);
  std::filesystem::path file = folder.path() / kServerPropertiesFile;
  // For a link the warning must name the target, since the advised chmod has to reach the file
  // that holds the password. If the target can't be found, the plain name is used.
  if (auto place = folder.find(kServerPropertiesFile, {.follow_link = true}); place && *place) {
    file = (*place)->path(folder);
  }
  const std::string path = core::utf8_lossy(file.string());
  // Only a file's owner (or root) may change its mode, so a user who isn't the owner is told whom
  // to ask instead of being given the command.
  const std::string way =
      readers->owner_is_me
          ? fmt::format("make it readable by you alone (chmod 600 {}) and set a new rcon.password", path)
          : fmt::format(
                "ask {0} to make it readable by {0} alone (chmod 600 {1}), or give the server a file of your "
                "own, and set a new rcon.password",
                readers->owner, path);
  return fmt::format("{} holds the RCON password, and {} can read it (mode {:04o}, owned by {}): {}.", path, who,
                     readers->mode, readers->owner, way);
}

// Looks for one line that is eula=true once blanks at its ends are cut, in upper or lower case. "
// EULA=TRUE" followed by a carriage return counts; "eula = true" and "#eula=true" don't, being 11
// and 10 characters long. A missing file or one that isn't valid UTF-8 counts as not accepted.
bool eula_accepted(const core::FolderHandle& folder) {
  const auto held = read_held_file(folder, kEulaFile);
  if (!held || !core::utf8_valid(held->text)) return false;
  std::string_view rest = held->text;
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // On a last line without a newline, nl is npos and substr takes all that is left; the loop
    // then ends at the check below.
    std::string_view line = rest.substr(0, nl);
    const auto first = line.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
      // The length of "eula=true"; other lines are passed over without making a lower-case copy.
      if (line.size() == 9) {
        std::string lower(line);
        for (auto& c : lower) c = base::to_ascii_lower(c);
        if (lower == "eula=true") return true;
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

core::CoreError eula_required_error() {
  return core::CoreError::area(
      "eula_required",
      fmt::format("Accept Minecraft's EULA ({}) in the launcher before starting this server.", kMinecraftEulaUrl));
}

}  // namespace varu::dev
