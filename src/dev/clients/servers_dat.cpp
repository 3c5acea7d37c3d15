#include "dev/clients/servers_dat.h"

#include "core/util/nbt.h"

namespace varu::dev {

namespace {

using core::NbtCompound;
using core::NbtEntry;
using core::NbtList;
using core::NbtTag;

// Sets the first entry of `name`, or appends it.
void set_entry(NbtCompound& compound, std::string_view name, NbtTag tag) {
  for (NbtEntry& entry : compound.entries) {
    if (entry.name == name) {
      entry.tag = std::move(tag);
      return;
    }
  }
  compound.entries.push_back(NbtEntry{std::string(name), std::move(tag)});
}

NbtEntry* find_entry(NbtCompound& compound, std::string_view name) {
  for (NbtEntry& entry : compound.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

core::Result<std::string> write_servers_dat(const std::optional<std::string>& previous, std::string_view address,
                                            std::string_view name) {
  NbtCompound root;
  if (previous) {
    if (auto read = core::nbt_read_file_bytes(*previous)) root = std::move(*read);
  }
  NbtEntry* servers = find_entry(root, "servers");
  if (servers == nullptr || servers->tag.get<NbtList>() == nullptr) {
    // A `servers` of another kind can't hold the list: it is replaced.
    set_entry(root, "servers", NbtList{});
    servers = find_entry(root, "servers");
  }
  auto& items = std::get<NbtList>(servers->tag.value).items;
  bool found = false;
  for (NbtTag& item : items) {
    auto* entry = std::get_if<NbtCompound>(&item.value);
    if (entry == nullptr || core::nbt_compound_get_str(*entry, "ip") != address) continue;
    set_entry(*entry, "acceptTextures", std::int8_t{1});
    set_entry(*entry, "hidden", std::int8_t{0});
    found = true;
  }
  if (!found) {
    NbtCompound entry;
    entry.add("name", std::string(name)).add("ip", std::string(address));
    entry.add("acceptTextures", std::int8_t{1}).add("hidden", std::int8_t{0});
    items.insert(items.begin(), NbtTag(std::move(entry)));
  }
  return core::nbt_write_file_bytes(root, false);
}

}  // namespace varu::dev
