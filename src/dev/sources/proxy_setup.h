// The files of a Velocity proxy in a dev network: `velocity.toml`, the
// proxy jar's own default configuration with the bench's keys patched in
// (bound to 127.0.0.1, offline, modern forwarding, the backends as its
// servers), and `forwarding.secret`. The TOML edits work on lines, so the
// user's comments and the other tables stay as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev::sources {

// One backend of a proxy: its role name in the network and its game port.
struct ProxyBackend {
  std::string name;
  std::uint16_t port = 0;
  bool operator==(const ProxyBackend&) const = default;
};

// `key = value` in the top-level region (the lines before the first table
// header): the first assignment of the key is replaced and later ones are
// dropped; without one the line goes just before the first header, or at the
// end. `value` is TOML already (quotes included).
std::string set_toml_key(std::string_view text, std::string_view key, std::string_view value);

// The table `[name]` with `body` (which carries its own line feeds) in place
// of its lines up to the next header; appended as "\n[name]\n" + body when
// the text has none.
std::string replace_toml_table(std::string_view text, std::string_view name, std::string_view body);

// The base text with the bench's keys, the servers table of `backends` and
// an empty forced-hosts table.
std::string velocity_toml_text(std::string_view base, std::uint16_t game_port,
                               const std::vector<ProxyBackend>& backends);

// "default-velocity.toml" of the jar as text: empty when the jar isn't a
// readable ZIP archive, lacks the entry, the entry is over 1 MiB or isn't
// UTF-8.
std::string default_velocity_toml(const std::filesystem::path& velocity_jar);

// Writes `velocity.toml`, then `forwarding.secret` (the secret alone, no line
// feed, owner-only as every secret file), both inside the proxy's folder
// (`server_folder.h`: a link inside is written through only for the
// secret, one leading out refuses the write); a failed first write leaves
// the secret unwritten. Blocking.
core::Status write_velocity_files(const std::filesystem::path& server_dir, const std::filesystem::path& velocity_jar,
                                  const std::vector<ProxyBackend>& backends, std::uint16_t game_port,
                                  std::string_view forwarding_secret);

}  // namespace varu::dev::sources
