/*
 * Finds and sets tags of an NBT compound by scanning its entries in order, so of several equal
 * names the first is used.
 */
#include "game/instance/nbt_edit.h"

namespace varu::game {

core::NbtTag* compound_find(core::NbtCompound& compound, std::string_view name) {
  for (auto& e : compound.entries)
    if (e.name == name) return &e.tag;
  return nullptr;
}

const core::NbtTag* compound_find(const core::NbtCompound& compound, std::string_view name) {
  // The scan only reads, and the result is const again for the caller.
  return compound_find(const_cast<core::NbtCompound&>(compound), name);
}

void compound_set(core::NbtCompound& compound, std::string_view name, core::NbtTag tag) {
  if (auto* existing = compound_find(compound, name)) {
    *existing = std::move(tag);
    return;
  }
  compound.entries.push_back(core::NbtEntry{std::string(name), std::move(tag)});
}

}  // namespace varu::game
