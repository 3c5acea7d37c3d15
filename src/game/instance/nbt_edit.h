// Setting a tag of an NBT compound in place: the first tag of that name gets
// the new value (and kind) where it stands; without one the tag is appended.
#pragma once

#include <string_view>

#include "core/util/nbt.h"

namespace varu::game {

void compound_set(core::NbtCompound& compound, std::string_view name, core::NbtTag tag);

// The first tag of that name, or null.
const core::NbtTag* compound_find(const core::NbtCompound& compound, std::string_view name);
core::NbtTag* compound_find(core::NbtCompound& compound, std::string_view name);

}  // namespace varu::game
