/*
 * Turns a share recipe into its canonical text, digest and size check, and cleans up the server a
 * sharer types. The digest and the size check both use the same compact dump, so the measured
 * bytes follow the same escaping as the digested ones. The name lookups index the tables of the
 * header by enumeration value.
 */
#include "content/share/spec.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

std::string compact(const nlohmann::ordered_json& j) {
  // nlohmann's compact dump writes exactly the canonical escapes (the byte
  // table of the tests holds it to that); text that isn't UTF-8 can't come
  // from the readers, and is replaced rather than thrown on.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// The value is the index, so the table and the enumeration must keep the same order and length.
std::string_view spec_loader_name(SpecLoaderKind kind) { return kSpecLoaderNames[static_cast<std::size_t>(kind)]; }

std::string_view spec_content_kind_name(SpecContentKind kind) {
  return kSpecContentKindNames[static_cast<std::size_t>(kind)];
}

std::string_view spec_content_folder(SpecContentKind kind) {
  switch (kind) {
    case SpecContentKind::Mod: return "mods";
    case SpecContentKind::ResourcePack: return "resourcepacks";
    case SpecContentKind::Shader: return "shaderpacks";
    case SpecContentKind::DataPack: return "datapacks";
  }
  // Reached only by a value outside the enumeration. Leaving out a `default` lets compilers warn
  // when a new kind has no folder.
  return "mods";
}

std::string canonical_spec_json(const Spec& spec) { return compact(spec_to_json(spec)); }

// Any change in member order or escaping gives another digest for an unchanged recipe.
std::string share_spec_digest(const Spec& spec) { return core::sha1_hex(canonical_spec_json(spec)); }

core::Status check_share_size(const Spec& spec) {
  nlohmann::ordered_json body;
  // The wrapper counts: {"spec":…} adds 9 bytes to the canonical form.
  body["spec"] = spec_to_json(spec);
  const std::size_t bytes = compact(body).size();
  // Both limits are inclusive: 1,000 entries in 524,288 bytes pass, while 1,001 small entries or
  // one byte more fail.
  if (spec.content.size() > kShareMaxContent || bytes > kShareMaxBody)
    return core::fail(core::CoreError::area("share_too_large", "This instance is too large to share as a link.", {},
                                            fmt::format("{} content entries, {} bytes", spec.content.size(), bytes)));
  return {};
}

bool is_server_address(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  const char first = text.front();
  // Lets "[::1]" and "play.example.org:25566" through, but not ":25566".
  if (!(first == '[' || base::is_ascii_alnum(first))) return false;
  for (std::size_t i = 0; i < text.size();) {
    // Steps by whole code points, so that white space of several bytes, such as U+3000, is
    // recognised too.
    const auto step = core::utf8_decode_at(text, i);
    if (step.ok) {
      const char32_t c = step.code_point;
      if (core::unicode_space(c) || core::unicode_control(c) || c == '#' || c == '/' || c == '?' || c == '@' ||
          c == '\\')
        return false;
    }
    i += step.length;
  }
  return true;
}

std::optional<std::string> trim_truncate_chars(std::string_view text, std::size_t limit) {
  if (limit == 0) return std::nullopt;
  // Trimmed first so that leading blanks don't use up the limit, and again because the cut can end
  // on a blank: "ab cd" with a limit of 3 becomes "ab " and then "ab".
  const std::string_view kept = core::trim_unicode(core::utf8_first_chars(core::trim_unicode(text), limit));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

core::Result<std::optional<SpecServer>> check_share_address(const std::optional<ShareServerDraft>& draft) {
  if (!draft) return std::optional<SpecServer>();
  const std::string address(core::trim_unicode(draft->address));
  // A blank address means no server, not a mistake, and a name typed with it is dropped.
  if (address.empty()) return std::optional<SpecServer>();
  if (!is_server_address(address))
    return core::fail(core::CoreError::area("share_bad_address", "\"" + address + "\" isn't a server address.",
                                            {{"address", address}}));
  SpecServer server{address, std::nullopt};
  // A name of blanks only ends up absent, not empty.
  if (draft->name) server.name = trim_truncate_chars(*draft->name, 64);
  return std::optional<SpecServer>(std::move(server));
}

}  // namespace varu::content
