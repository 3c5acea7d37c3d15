// The recipe a share link publishes: the game version, the mod loader, the
// Modrinth files of the instance, content that Modrinth can't name, small
// configuration files, an optional server and the sharer's name. Its
// canonical JSON form (members in their fixed order, no white space, lists
// in the spec's order, absent members left out) feeds the digest stored
// with a published link, so it must never change by a byte.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::content {

enum class SpecLoaderKind { Vanilla, Fabric, Quilt, NeoForge, Forge };
enum class SpecContentKind { Mod, ResourcePack, Shader, DataPack };

// The names by value, in the enumerations' order.
inline constexpr std::array<std::string_view, 5> kSpecLoaderNames = {"vanilla", "fabric", "quilt", "neoforge", "forge"};
inline constexpr std::array<std::string_view, 4> kSpecContentKindNames = {"mod", "resourcepack", "shader", "datapack"};

// "vanilla", "fabric", "quilt", "neoforge", "forge".
std::string_view spec_loader_name(SpecLoaderKind kind);
// "mod", "resourcepack", "shader", "datapack".
std::string_view spec_content_kind_name(SpecContentKind kind);
// The kind's folder of the game folder: "mods", "resourcepacks",
// "shaderpacks", "datapacks".
std::string_view spec_content_folder(SpecContentKind kind);

struct SpecLoader {
  SpecLoaderKind kind = SpecLoaderKind::Vanilla;
  std::optional<std::string> version;
  bool operator==(const SpecLoader&) const = default;
};

// One Modrinth file of the instance.
struct SpecContent {
  SpecContentKind kind = SpecContentKind::Mod;
  std::string project_id;
  std::string version_id;
  std::string sha1;
  std::string file_name;
  bool enabled = true;
  bool operator==(const SpecContent&) const = default;
};

// Content the receiver is shown as unavailable.
struct SpecMissing {
  SpecContentKind kind = SpecContentKind::Mod;
  std::string file_name;
  std::string name;
  bool operator==(const SpecMissing&) const = default;
};

// A configuration text file of the game folder.
struct SpecFile {
  std::string path;
  std::string content;
  bool operator==(const SpecFile&) const = default;
};

struct SpecServer {
  std::string address;
  std::optional<std::string> name;
  bool operator==(const SpecServer&) const = default;
};

struct Spec {
  std::uint32_t format = 1;
  std::string name;
  std::optional<std::string> icon;
  std::string minecraft;
  SpecLoader loader;
  std::vector<SpecContent> content;
  std::vector<SpecMissing> missing;
  std::vector<SpecFile> files;
  std::optional<SpecServer> server;
  std::optional<std::string> shared_by;
  bool operator==(const Spec&) const = default;
};

// The spec as JSON in the canonical member order (spec_json.cpp).
nlohmann::ordered_json spec_to_json(const Spec& spec);
// The canonical form: compact, `"` and `\` escaped, \b \t \n \f \r, other
// controls as lowercase `\u00xx`, "/", U+007F and non-ASCII text raw.
std::string canonical_spec_json(const Spec& spec);
// SHA-1 of the canonical form, 40 lowercase hex digits.
std::string share_spec_digest(const Spec& spec);

inline constexpr std::size_t kShareMaxContent = 1000;
inline constexpr std::size_t kShareMaxBody = 524'288;

// `share_too_large` when the spec has more than 1,000 content entries or its
// request body ({"spec": …}, compact) is over 524,288 bytes; the detail is
// "{entries} content entries, {bytes} bytes".
core::Status check_share_size(const Spec& spec);

// 1 to 255 bytes, starting with "[", an ASCII digit or letter, without
// Unicode white space, controls, "#", "/", "?", "@" or "\".
bool is_server_address(std::string_view text);

// The server a sharer typed: its address and optional name.
struct ShareServerDraft {
  std::string address;
  std::optional<std::string> name;
  bool operator==(const ShareServerDraft&) const = default;
};

// None without a draft or for a blank address; the trimmed address with
// its name (trimmed, cut to 64 characters) when it is a server address;
// else `share_bad_address` with the param `address`.
core::Result<std::optional<SpecServer>> check_share_address(const std::optional<ShareServerDraft>& draft);

// The text trimmed of Unicode white space, cut to `limit` characters and
// trimmed again; absent when nothing is left.
std::optional<std::string> trim_truncate_chars(std::string_view text, std::size_t limit);

}  // namespace varu::content
