/*
 * Builds the launch session of an offline player and reads the graphics backend out of an options
 * text. The reader walks the text through views and copies only the value it returns.
 */
#include "dev/clients/client_identity.h"

#include <algorithm>

#include "auth/accounts.h"
#include "base/ascii.h"

namespace varu::dev {

game::launch::LaunchSession offline_identity(std::string_view name) {
  return game::launch::LaunchSession{
      .name = std::string(name), .uuid = auth::accounts::offline_id(name), .access_token = "0", .user_type = "msa"};
}

std::optional<std::string> preferred_graphics_backend(std::string_view options_txt) {
  constexpr std::string_view kKey = "preferredGraphicsBackend:";
  while (!options_txt.empty()) {
    const std::size_t end = options_txt.find('\n');
    std::string_view line = options_txt.substr(0, end);
    options_txt = end == std::string_view::npos ? std::string_view() : options_txt.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    // Space is trimmed before the quotes and not again after them, so `" vulkan "` keeps its inner
    // spaces and is refused.
    std::string_view value = base::trim_ascii_space(line.substr(kKey.size()));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return base::is_ascii_alnum(c) || c == '_';
    });
    // The first line with the key decides, even when its value is unusable; later ones aren't
    // read.
    return plain ? std::optional<std::string>(value) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varu::dev
