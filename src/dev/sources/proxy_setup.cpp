/*
 * Builds a Velocity proxy's configuration by editing text line by line, then writes it and the
 * forwarding secret into the proxy's folder. `write_velocity_files` takes the jar's default text,
 * passes it through `velocity_toml_text` and stores the result. The two TOML helpers return a new
 * string each time, so the edits form a chain in which each works on the previous result.
 */
#include "dev/sources/proxy_setup.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "content/util/zip_archive.h"
#include "core/util/beneath.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/records/server_folder.h"

namespace varu::dev::sources {

namespace {

// Leading blanks are skipped, so an indented "[t]" counts as a header, while an empty line does
// not.
bool is_table_header(std::string_view line) {
  const std::size_t start = line.find_first_not_of(base::kAsciiSpace);
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  return line.starts_with('[') && !line.starts_with("[[");
}

// Adds the quotes and escapes nothing, so the text must hold no quotes, backslashes or line
// breaks.
std::string toml_string(std::string_view text) { return fmt::format("\"{}\"", text); }

// Each line gets a plain line feed, so CRLF input comes out with LF and a last line without an
// ending gains one.
void append_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

}  // namespace

std::string set_toml_key(std::string_view text, std::string_view key, std::string_view value) {
  const std::string assignment = fmt::format("{} = {}", key, value);
  std::string out;
  // `top` holds until the first table header. `assigned` is set when the line is written, whether
  // in place of an old one or ahead of that header, which keeps it from being written twice.
  bool top = true, assigned = false;
  for (std::string_view line : core::split_lines(text)) {
    if (top && is_table_header(line)) {
      top = false;
      if (!assigned) append_line(out, assignment);
      assigned = true;
    }
    if (top) {
      const std::size_t eq = line.find('=');
      // The whole trimmed text before the first "=" must equal the key. For the key "k", the lines
      // "kk = 0", "k.x = 1" and "# k = 0" are all copied unchanged.
      if (eq != std::string_view::npos && base::trim_ascii_space(line.substr(0, eq)) == key) {
        if (!assigned) append_line(out, assignment);
        assigned = true;
        continue;
      }
    }
    append_line(out, line);
  }
  if (!assigned) append_line(out, assignment);
  return out;
}

std::string replace_toml_table(std::string_view text, std::string_view name, std::string_view body) {
  const std::string header = fmt::format("[{}]", name);
  std::string out;
  bool matched = false, skipping = false;
  for (std::string_view line : core::split_lines(text)) {
    // Drops the old table's lines, comments included, until a header turns up. That header is then
    // handled like any other line, so a second "[t]" is matched again and gets the body too.
    if (skipping && !is_table_header(line)) continue;
    skipping = false;
    append_line(out, line);
    if (base::trim_ascii_space(line) == header) {
      out.append(body);
      matched = skipping = true;
    }
  }
  if (!matched) out += fmt::format("\n{}\n{}", header, body);
  return out;
}

std::string velocity_toml_text(std::string_view base, std::uint16_t game_port,
                               const std::vector<ProxyBackend>& backends) {
  // A key found at the top level is replaced where it stands; missing ones are added in the order
  // of these calls. A key of the same name inside a table, such as `online-mode` under
  // "[advanced]", isn't touched.
  std::string text = set_toml_key(base, "bind", toml_string(fmt::format("127.0.0.1:{}", game_port)));
  text = set_toml_key(text, "online-mode", "false");
  text = set_toml_key(text, "player-info-forwarding-mode", toml_string("modern"));
  text = set_toml_key(text, "forwarding-secret-file", toml_string(kForwardingSecretFile));
  text = set_toml_key(text, "motd", toml_string("<#09add3>A Varu dev network"));
  std::string servers, try_list;
  for (const auto& backend : backends) {
    servers += fmt::format("{} = {}\n", backend.name, toml_string(fmt::format("127.0.0.1:{}", backend.port)));
    if (!try_list.empty()) try_list += ", ";
    try_list += toml_string(backend.name);
  }
  // Backends are listed in the caller's order, which is the order in which the proxy tries them.
  // With none, this gives "try = []".
  servers += fmt::format("try = [{}]\n", try_list);
  text = replace_toml_table(text, "servers", servers);
  // The default's forced hosts may name servers that the new table no longer has, so they are all
  // removed.
  return replace_toml_table(text, "forced-hosts", "");
}

std::string default_velocity_toml(const std::filesystem::path& velocity_jar) {
  auto archive = content::open_archive(velocity_jar);
  // Each failure gives an empty text and no error; `velocity_toml_text` then builds a
  // configuration from the bench's keys alone.
  if (!archive) return {};
  auto bytes = content::meta_icon_bytes(*archive, "default-velocity.toml", content::kMetaFileLimit);
  if (!bytes || !core::utf8_valid(*bytes)) return {};
  return std::move(*bytes);
}

core::Status write_velocity_files(const std::filesystem::path& server_dir, const std::filesystem::path& velocity_jar,
                                  const std::vector<ProxyBackend>& backends, std::uint16_t game_port,
                                  std::string_view forwarding_secret) {
  const std::string text = velocity_toml_text(default_velocity_toml(velocity_jar), game_port, backends);
  // A launcher-made proxy's folder lies in its record folder.
  const auto folder = VARU_TRY(open_server_folder(server_dir, server_dir.parent_path(), {.make = true}));
  // Two outcomes stop the work: `VARU_TRY` returns an error from the write itself, and a false
  // result becomes the `leads_out_error`.
  if (!VARU_TRY(folder.write(kVelocityConfigFile, text)))
    return core::fail(leads_out_error(folder, kVelocityConfigFile, "write velocity.toml"));
  // The secret lets anyone who has it join a backend as any player: owner-only.
  if (!VARU_TRY(write_server_secret(folder, kForwardingSecretFile, forwarding_secret)))
    return core::fail(leads_out_error(folder, kForwardingSecretFile, "write the forwarding secret"));
  return {};
}

}  // namespace varu::dev::sources
