/*
 * Rewrites a server list around one target address: the old bytes become entries, the target's
 * entry is updated or a new one put first, and the whole list is encoded again. Nothing is read
 * from or written to disk here, so the caller handles both.
 */
#include "dev/clients/servers_dat.h"

#include "core/util/nbt.h"
#include "game/instance/join.h"

namespace varu::dev {

namespace {

// Sets the first entry of `name`, or appends it.
void set_entry(core::NbtCompound& compound, std::string_view name, core::NbtTag tag) {
  for (core::NbtEntry& entry : compound.entries) {
    if (entry.name == name) {
      entry.tag = std::move(tag);
      return;
    }
  }
  compound.entries.push_back(core::NbtEntry{std::string(name), std::move(tag)});
}

}  // namespace

core::Result<std::string> write_servers_dat(const std::optional<std::string>& previous, std::string_view address,
                                            std::string_view name) {
  game::ServerEntries entries;
  if (previous) {
    if (auto read = game::read_servers_dat(*previous)) entries = std::move(*read);
  }
  bool found = false;
  for (core::NbtCompound& entry : entries) {
    // The comparison is exact, so "localhost" and "localhost:25565" are different servers here.
    // The loop doesn't stop at the first match: duplicates of the address are all updated.
    if (core::nbt_compound_get_str(entry, "ip") != address) continue;
    set_entry(entry, "acceptTextures", std::int8_t{1});
    set_entry(entry, "hidden", std::int8_t{0});
    found = true;
  }
  if (!found) {
    core::NbtCompound entry;
    entry.add("name", std::string(name)).add("ip", std::string(address));
    entry.add("acceptTextures", std::int8_t{1}).add("hidden", std::int8_t{0});
    entries.insert(entries.begin(), std::move(entry));
  }
  return game::encode_servers_dat(entries);
}

}  // namespace varu::dev
