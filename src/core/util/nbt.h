// NBT (Named Binary Tag), the big-endian file form the game uses for
// servers.dat (plain) and level.dat (gzip). Works on byte strings in memory;
// reading and writing the files is the caller's business.
//
// Reading never trusts the input: a count that promises more than the bytes
// left, nesting deeper than 64 containers, or a gzip stream that inflates past
// 64 MiB is an InvalidData error ("NBT data"), never a crash or an unbounded
// allocation. Nothing partial is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace varu::core {

// Tag kind ids, the format's own numbering.
enum class NbtKind : std::uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

struct NbtTag;
struct NbtEntry;

using NbtByteArray = std::vector<std::int8_t>;
using NbtIntArray = std::vector<std::int32_t>;
using NbtLongArray = std::vector<std::int64_t>;

// A list's elements, all of one kind; the kind is not stored separately, so
// an empty list has none.
struct NbtList {
  std::vector<NbtTag> items;
  bool operator==(const NbtList&) const;
};

// Entries in the order read or built; duplicate names are kept.
struct NbtCompound {
  std::vector<NbtEntry> entries;

  // Appends an entry and gives this compound back, for building in one
  // expression.
  NbtCompound& add(std::string name, NbtTag tag);
  bool operator==(const NbtCompound&) const;
};

// One value of kinds 1 to 12. Floats keep the bits they were read with.
struct NbtTag {
  // Alternative index + 1 is the kind id.
  using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, NbtByteArray,
                             std::string, NbtList, NbtCompound, NbtIntArray, NbtLongArray>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, NbtTag> && std::is_constructible_v<Value, T &&>)
  NbtTag(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit by design
  // Defined out of line: the variant can't be built here, where NbtEntry
  // (inside NbtCompound) is still incomplete.
  NbtTag(const char* text);  // NOLINT: implicit by design

  NbtKind kind() const { return static_cast<NbtKind>(value.index() + 1); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const NbtTag&) const;
};

struct NbtEntry {
  std::string name;
  NbtTag tag;
  bool operator==(const NbtEntry&) const = default;
};

// Reads a document, plain or gzip-compressed (detected by its 0x1F 0x8B
// header), into its root compound. The root's name is dropped; bytes after
// the root's end are not looked at.
Result<NbtCompound> nbt_read_file_bytes(std::string_view bytes);

// Writes a document with an empty root name, optionally as one gzip member
// (level 6, no time, OS 255). A string over 65,535 encoded bytes, a list of
// mixed kinds or an array over 2^31-1 elements is InvalidInput.
Result<std::string> nbt_write_file_bytes(const NbtCompound& root, bool gzip);

// Lookups of the first entry of a name (byte-for-byte); a later duplicate is
// never reached. Nothing when missing or of another kind.
// Byte, Short, Int or Long, widened.
std::optional<std::int64_t> nbt_compound_get_int(const NbtCompound& compound, std::string_view name);
// Byte, Short, Int or Long: not 0.
std::optional<bool> nbt_compound_get_bool(const NbtCompound& compound, std::string_view name);
// String.
std::optional<std::string> nbt_compound_get_str(const NbtCompound& compound, std::string_view name);

}  // namespace varu::core
