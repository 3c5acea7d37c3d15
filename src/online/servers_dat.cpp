/*
 * Maps the game's server list between NBT compounds and entries, in both directions. Reading goes
 * from file to bytes to compounds to entries, and drops compounds without a usable address;
 * writing rebuilds the compounds and leaves the encoding to the game module. Tags outside the
 * known keys travel along in each entry, so a read and write back doesn't lose them.
 */
#include "online/servers_dat.h"

#include <algorithm>
#include <array>

#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "game/instance/join.h"

namespace varu::online {

namespace {

// Must hold every key entry_to_compound writes itself; one left out would land in `other_tags` as
// well and be written twice.
constexpr std::array<std::string_view, 5> kKnownKeys{"name", "ip", "icon", "acceptTextures", "hidden"};

// The pointer leads into `compound` and is valid only as long as that is; with duplicate names the
// first wins.
const core::NbtTag* find_tag(const core::NbtCompound& compound, std::string_view name) {
  for (const auto& e : compound.entries)
    if (e.name == name) return &e.tag;
  return nullptr;
}

}  // namespace

std::optional<ServersDatEntry> entry_from_compound(const core::NbtCompound& compound) {
  const core::NbtTag* ip_tag = find_tag(compound, "ip");
  const std::string* ip = ip_tag ? ip_tag->get<std::string>() : nullptr;
  if (!ip) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*ip);
  if (trimmed.empty()) return std::nullopt;
  ServersDatEntry entry;
  entry.ip = std::string(trimmed);
  entry.name = core::nbt_compound_get_str(compound, "name").value_or("");
  entry.icon = core::nbt_compound_get_str(compound, "icon");
  // Stays empty when there is no value, so "not set" remains distinct from false; `hidden` below
  // folds both into false.
  entry.accept_textures = core::nbt_compound_get_bool(compound, "acceptTextures");
  entry.hidden = core::nbt_compound_get_bool(compound, "hidden").value_or(false);
  for (const auto& e : compound.entries)
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), e.name) == kKnownKeys.end()) entry.other_tags.push_back(e);
  return entry;
}

core::NbtCompound entry_to_compound(const ServersDatEntry& entry) {
  core::NbtCompound c;
  c.add("name", entry.name).add("ip", entry.ip);
  if (entry.icon) c.add("icon", *entry.icon);
  // Written as a byte whatever number type was read: an Int 1 comes back as a Byte 1.
  if (entry.accept_textures) c.add("acceptTextures", static_cast<std::int8_t>(*entry.accept_textures ? 1 : 0));
  c.add("hidden", static_cast<std::int8_t>(entry.hidden ? 1 : 0));
  for (const auto& e : entry.other_tags) c.entries.push_back(e);
  return c;
}

core::Result<std::vector<ServersDatEntry>> servers_dat_entries(std::string_view bytes) {
  auto compounds = VARU_TRY(game::read_servers_dat(bytes));
  std::vector<ServersDatEntry> entries;
  for (const auto& c : compounds)
    if (auto e = entry_from_compound(c)) entries.push_back(std::move(*e));
  return entries;
}

core::Result<std::string> servers_dat_bytes(const std::vector<ServersDatEntry>& entries) {
  game::ServerEntries compounds;
  // Two passes put visible entries first and keep the given order within each group.
  for (bool hidden : {false, true})
    for (const auto& e : entries)
      if (e.hidden == hidden) compounds.push_back(entry_to_compound(e));
  return game::encode_servers_dat(compounds);
}

core::Result<std::vector<ServersDatEntry>> instance_servers_dat(const std::filesystem::path& game_dir) {
  const std::filesystem::path path = game_dir / "servers.dat";
  auto bytes = VARU_TRY(core::read_file_if_present(path));
  if (!bytes) return std::vector<ServersDatEntry>{};
  auto entries = servers_dat_entries(*bytes);
  if (!entries) {
    // The byte reader doesn't know the file, so the error is rebuilt with the path and the same
    // reason. Other errors pass on unchanged.
    if (auto* bad = entries.error().get<core::InvalidDataError>())
      return core::fail(core::CoreError::invalid_data(path.string(), bad->reason));
  }
  return entries;
}

}  // namespace varu::online
