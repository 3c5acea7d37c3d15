/*
 * Reads and writes NBT documents, plain or gzip-compressed, and looks up values in the resulting
 * tree. Reading unpacks the input if it starts with the gzip magic, then a Reader walks the bytes
 * once, with compound() and tag() calling each other for nested values. Writing mirrors this: a
 * Writer collects the plain document in one buffer, which is then compressed on request. Malformed
 * input and values the format can't hold come back as errors, and the tree owns its data, so the
 * input may go away afterwards.
 */
#include "core/util/nbt.h"

#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/util/utf8.h"

namespace varu::core {

// Copies up to the first 0 character; text with a 0 inside has to come as a std::string.
NbtTag::NbtTag(const char* text) : value(std::string(text)) {}

bool NbtList::operator==(const NbtList&) const = default;
bool NbtCompound::operator==(const NbtCompound&) const = default;
// Compares kind and value, so a Byte 1 differs from an Int 1. Floating-point values follow the
// usual rules, and a tree holding a NaN is not equal to its own copy.
bool NbtTag::operator==(const NbtTag& other) const { return value == other.value; }

// Appends without looking for the name. A second entry of the same name is kept and written too,
// but the nbt_compound_get functions see the first one. The returned reference allows chained
// calls.
NbtCompound& NbtCompound::add(std::string name, NbtTag tag) {
  entries.push_back(NbtEntry{std::move(name), std::move(tag)});
  return *this;
}

namespace {

// Bounds the recursion of the reader. The root compound is at depth 0 and each value inside adds
// one, so depth 64 is still read and a list or compound at 65 is refused.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxInflated = 64u << 20;  // 64 MiB; one byte more is refused

CoreError bad_data(std::string reason) { return CoreError::invalid_data("NBT data", std::move(reason)); }

// ---- Reading ---------------------------------------------------------------

// The shared cursor of all reading steps: the input and the next unread byte.
class Reader {
 public:
  // Keeps a view only; the bytes must outlive the reader.
  explicit Reader(std::string_view data) : data_(data) {}

  std::size_t left() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }

  // Returns a view into the input and moves the cursor, or fails and leaves the cursor where it
  // was.
  Result<std::string_view> take(std::size_t n) {
    if (left() < n) return fail(bad_data("unexpected end of data"));
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  // Reads a big-endian number by shifting bytes into an unsigned type of the same size, then
  // reinterprets the bits. FF FE becomes 0xFFFE, which as a 16-bit signed value is -2; 3F 80 00 00
  // read as a float is 1.0.
  template <class T>
  Result<T> number() {
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                      std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
    const std::string_view raw = VARU_TRY(take(sizeof(T)));
    U bits = 0;
    for (char c : raw) bits = static_cast<U>((bits << 8) | static_cast<std::uint8_t>(c));
    return std::bit_cast<T>(bits);
  }

  // A signed 32-bit count, refused when negative or when count * size would
  // need more bytes than are left.
  Result<std::size_t> length(std::size_t element_size) {
    // Makes sure the read below has a value to dereference.
    if (left() < 4) return fail(bad_data("unexpected end of data"));
    const std::int32_t count = *number<std::int32_t>();
    if (count < 0) return fail(bad_data(fmt::format("negative length {}", count)));
    // Computed in 64 bits so that the product can't wrap. Three 8-byte elements need 24 bytes, and
    // with 20 left after the count they are refused before anything is allocated.
    if (static_cast<std::uint64_t>(count) * element_size > left())
      return fail(bad_data(fmt::format("length {} exceeds the data", count)));
    return static_cast<std::size_t>(count);
  }

  Result<std::string> mutf8();
  Result<NbtCompound> compound(int depth);
  Result<NbtTag> tag(std::uint8_t kind, int depth);

 private:
  template <class T>
  Result<std::vector<T>> array() {
    const std::size_t count = VARU_TRY(length(sizeof(T)));
    std::vector<T> out;
    out.reserve(count);  // bounded by the bytes left
    // length() has already checked that all elements are there, so no read in this loop can fail.
    for (std::size_t i = 0; i < count; ++i) out.push_back(*number<T>());
    return out;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// Decodes modified UTF-8 (Java's form: 0 as C0 80, characters above U+FFFF
// as two 3-byte surrogates). Unpaired surrogates become U+FFFD.
Result<std::string> decode_modified_utf8(std::string_view bytes) {
  // Goes through UTF-16 units first, because the two halves of a surrogate pair are encoded
  // separately and can be joined only once both are decoded.
  std::vector<char16_t> units;
  units.reserve(bytes.size());
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      units.push_back(lead);
      i += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      if (i + 1 >= bytes.size()) return fail(bad_data("malformed modified UTF-8 string"));
      // C0 80 gives 0 here, the form in which a 0 character is stored.
      units.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (at(i + 1) & 0x3F)));
      i += 2;
    } else if ((lead & 0xF0) == 0xE0) {
      if (i + 2 >= bytes.size()) return fail(bad_data("malformed modified UTF-8 string"));
      units.push_back(static_cast<char16_t>(((lead & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F)));
      i += 3;
    } else {
      // A continuation byte in the lead position, or a lead of F0 and above, which this encoding
      // doesn't have.
      return fail(bad_data("malformed modified UTF-8 string"));
    }
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // ED A0 BD ED B8 80 decodes to D83D DE00, and 0x10000 + (0x3D << 10) + 0x200 is U+1F600. The
    // extra step skips the second half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      utf8_append(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else {
      utf8_append(out, u);  // a lone surrogate is written as U+FFFD
    }
  }
  return out;
}

// The 16-bit prefix counts encoded bytes, not characters, and is unsigned, so a string takes up to
// 65,535 bytes.
Result<std::string> Reader::mutf8() {
  if (left() < 2) return fail(bad_data("unexpected end of data"));
  const std::uint16_t n = *number<std::uint16_t>();
  const std::string_view bytes = VARU_TRY(take(n));
  // Standard UTF-8 stands as it is (it also admits 4-byte sequences and raw 0
  // bytes, which modified UTF-8 never produces).
  if (utf8_valid(bytes)) return std::string(bytes);
  // Texts holding C0 80 or encoded surrogates are not valid standard UTF-8 and so end up here.
  return decode_modified_utf8(bytes);
}

// Reads entries until an End byte, which has neither name nor payload. Running out of bytes before
// that is an error. Repeated names are kept, in the order of the file.
Result<NbtCompound> Reader::compound(int depth) {
  if (depth > kMaxDepth) return fail(bad_data("nesting too deep"));
  NbtCompound out;
  for (;;) {
    // One byte is certain after this, so the kind can be dereferenced.
    if (at_end()) return fail(bad_data("unexpected end of data"));
    const std::uint8_t kind = *number<std::uint8_t>();
    if (kind == 0) return out;
    std::string name = VARU_TRY(mutf8());
    NbtTag value = VARU_TRY(tag(kind, depth + 1));
    out.entries.push_back(NbtEntry{std::move(name), std::move(value)});
  }
}

// Reads a payload only: the caller has already consumed the kind, and the name where there is one,
// since list elements have none. End and unknown kinds leave the switch and fail.
Result<NbtTag> Reader::tag(std::uint8_t kind, int depth) {
  switch (static_cast<NbtKind>(kind)) {
    case NbtKind::Byte: return NbtTag(VARU_TRY(number<std::int8_t>()));
    case NbtKind::Short: return NbtTag(VARU_TRY(number<std::int16_t>()));
    case NbtKind::Int: return NbtTag(VARU_TRY(number<std::int32_t>()));
    case NbtKind::Long: return NbtTag(VARU_TRY(number<std::int64_t>()));
    case NbtKind::Float: return NbtTag(VARU_TRY(number<float>()));
    case NbtKind::Double: return NbtTag(VARU_TRY(number<double>()));
    case NbtKind::ByteArray: {
      const std::size_t count = VARU_TRY(length(1));
      // Can't fail, as length() has just checked that count bytes are left.
      const std::string_view raw = *take(count);
      return NbtTag(NbtByteArray(raw.begin(), raw.end()));
    }
    case NbtKind::String: return NbtTag(VARU_TRY(mutf8()));
    case NbtKind::List: {
      // Compounds make this check in compound(); lists need their own, or lists nested in lists
      // would recurse without a bound.
      if (depth > kMaxDepth) return fail(bad_data("nesting too deep"));
      if (at_end()) return fail(bad_data("unexpected end of data"));
      const std::uint8_t element = *number<std::uint8_t>();
      // The element size isn't known here, so the check assumes the smallest possible one, a
      // single byte.
      const std::size_t count = VARU_TRY(length(1));
      NbtList list;
      if (element == 0) return NbtTag(std::move(list));  // End: empty whatever the count
      // Grown as elements arrive: each takes at least one byte, so a lying
      // count fails before it can cost memory.
      for (std::size_t i = 0; i < count; ++i) list.items.push_back(VARU_TRY(tag(element, depth + 1)));
      return NbtTag(std::move(list));
    }
    case NbtKind::Compound: return NbtTag(VARU_TRY(compound(depth)));
    case NbtKind::IntArray: return NbtTag(VARU_TRY(array<std::int32_t>()));
    case NbtKind::LongArray: return NbtTag(VARU_TRY(array<std::int64_t>()));
    case NbtKind::End: break;
  }
  return fail(bad_data(fmt::format("unknown tag type {}", kind)));
}

// Expects a kind byte, a name and the compound's entries. Reading stops at the End byte of the
// root, and bytes after it are not looked at.
Result<NbtCompound> read_root(std::string_view document) {
  Reader reader(document);
  if (reader.at_end()) return fail(bad_data("unexpected end of data"));
  const std::uint8_t kind = *reader.number<std::uint8_t>();
  if (kind != static_cast<std::uint8_t>(NbtKind::Compound))
    return fail(bad_data(fmt::format("root tag is {}, not a compound", kind)));
  VARU_TRY_VOID(reader.mutf8());  // the root's name is dropped
  return reader.compound(0);
}

// ---- gzip ------------------------------------------------------------------

std::string zlib_message(const z_stream& zs, int code) {
  // zlib doesn't set a message for every error; zError supplies the general text for the code.
  if (zs.msg != nullptr) return zs.msg;
  return zError(code);
}

// Hands zlib the next slice of the input when it has used up the last one
// (its counters are 32-bit).
void feed(z_stream& zs, std::string_view& rest) {
  // Input still pending must be used up first, as replacing next_in would lose it.
  if (zs.avail_in != 0 || rest.empty()) return;
  const std::size_t n = std::min<std::size_t>(rest.size(), std::numeric_limits<uInt>::max());
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
  zs.avail_in = static_cast<uInt>(n);
  // An empty rest therefore means that zlib has been handed everything, not that it has consumed
  // everything. Both callers rely on that.
  rest.remove_prefix(n);
}

// Inflates one gzip member, refusing output past kMaxInflated bytes.
Result<std::string> gunzip(std::string_view input) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (const int rc = inflateInit2(&zs, 16 + MAX_WBITS); rc != Z_OK)
    return fail(bad_data("gzip: " + zlib_message(zs, rc)));
  // Frees zlib's state on every return below. It is set up only after a successful init.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  // One byte beyond the limit, so that output of exactly 64 MiB can be told from output that is
  // larger.
  const std::size_t cap = kMaxInflated + 1;
  std::string out;
  // Starts from a guess of four times the input: 10,000 bytes get 40,000, 100 bytes get the
  // minimum of 4,096. The cap applies to the guess too.
  out.resize(std::min(cap, std::max<std::size_t>(input.size() * 4, 4096)));
  std::string_view rest = input;
  std::size_t produced = 0;
  for (;;) {
    feed(zs, rest);
    if (produced == out.size()) {
      if (out.size() == cap) return fail(bad_data("decompressed data too large"));
      // Doubling keeps the number of copies low; the cap stops it from going past the limit.
      out.resize(std::min(cap, out.size() * 2));
    }
    // Set again on each pass, because the resize may have moved the buffer.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR says that no progress was possible. With no input left the data is cut short;
    // otherwise the next pass supplies input or room.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && rest.empty()) return fail(bad_data("gzip: unexpected end of stream"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(bad_data("gzip: " + zlib_message(zs, rc)));
  }
  // The stream can end just as it fills the last byte of the cap, and the loop then exits without
  // meeting the check above.
  if (produced > kMaxInflated) return fail(bad_data("decompressed data too large"));
  out.resize(produced);
  return out;
}

// Compresses into one gzip member at level 6. The header carries no time or system, so with the
// same zlib build equal input gives equal bytes.
Result<std::string> gzip(std::string_view raw) {
  z_stream zs{};
  if (const int rc = deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return fail(bad_data("gzip: " + zlib_message(zs, rc)));
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  gz_header header{};
  header.os = 255;  // unknown; modification time 0, no name or comment
  // Must come before the first deflate call. zlib keeps the pointer, so the header has to live
  // until the loop is done.
  if (const int rc = deflateSetHeader(&zs, &header); rc != Z_OK) return fail(bad_data("gzip: " + zlib_message(zs, rc)));

  std::string out;
  // The minimum of 64 also keeps the doubling below from starting at zero.
  out.resize(std::max<std::size_t>(raw.size() / 2, 64));
  std::string_view rest = raw;
  std::size_t produced = 0;
  for (;;) {
    feed(zs, rest);
    if (produced == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
    // Kept because the room offered can be smaller than the free part of the buffer, as avail_out
    // is 32-bit; the bytes written are the difference.
    const std::size_t room = zs.avail_out;
    // Z_FINISH starts once the last slice has been handed over. From then on zlib wants the same
    // flag on each call, which holds because rest never fills again.
    const int rc = deflate(&zs, rest.empty() ? Z_FINISH : Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR isn't fatal here: the next pass goes on with more input or a larger buffer.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(bad_data("gzip: " + zlib_message(zs, rc)));
  }
  out.resize(produced);
  return out;
}

// ---- Writing ---------------------------------------------------------------

class Writer {
 public:
  Writer() { out_.reserve(256); }
  // A reference to the buffer itself, so the caller can move the finished document out.
  std::string& bytes() { return out_; }

  template <class T>
  void number(T v) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                      std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
    const U bits = std::bit_cast<U>(v);
    // Highest byte first, the mirror of Reader::number: a 16-bit 258 is written as 01 02. The cast
    // keeps the low 8 bits of each shift.
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<char>(bits >> shift));
  }

  Status string(std::string_view text);
  Status compound(const NbtCompound& c);
  Status payload(const NbtTag& tag);

 private:
  // The format stores counts as signed 32-bit numbers, so anything above 2,147,483,647 can't be
  // expressed.
  Status count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      return fail(CoreError::invalid_input("An NBT array is too long."));
    number(static_cast<std::int32_t>(n));
    return {};
  }
  template <class T>
  Status array(const std::vector<T>& values) {
    VARU_TRY_VOID(count(values.size()));
    for (T v : values) number(v);
    return {};
  }

  std::string out_;
};

// Modified UTF-8 is needed only for a 0 character or one above U+FFFF (and
// for text that is not valid UTF-8, whose bad sequences become U+FFFD).
bool needs_modified_utf8(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // In valid UTF-8 a byte of F0 or more begins a 4-byte sequence, that is, a character above
    // U+FFFF.
    if (b == 0 || b >= 0xF0) return true;
  }
  return !utf8_valid(text);
}

void append_unit(std::string& out, char16_t u) {
  // A 0 is kept out of the one-byte form and falls to the next branch, which writes C0 80.
  if (u != 0 && u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

Status Writer::string(std::string_view text) {
  // An offset rather than a pointer, as appending may move the buffer.
  const std::size_t at = out_.size();
  out_.append(2, '\0');  // the length, filled in below
  if (!needs_modified_utf8(text)) {
    out_.append(text);
  } else {
    for (std::size_t i = 0; i < text.size();) {
      const Utf8Step step = utf8_decode_at(text, i);
      const char32_t cp = step.ok ? step.code_point : U'\uFFFD';
      // Also moves past a bad sequence, which has been replaced by U+FFFD.
      i += step.length;
      if (cp >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00. Each
        // takes 3 bytes, so the character grows from 4 bytes to 6.
        append_unit(out_, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        append_unit(out_, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        append_unit(out_, static_cast<char16_t>(cp));
      }
    }
  }
  // Measured after encoding, since the modified form can be longer than the text passed in.
  const std::size_t n = out_.size() - at - 2;
  if (n > 0xFFFF) return fail(CoreError::invalid_input("An NBT string is too long."));
  // High byte first: a length of 300 is stored as 01 2C.
  out_[at] = static_cast<char>(n >> 8);
  out_[at + 1] = static_cast<char>(n & 0xFF);
  return {};
}

// Writes kind, name and payload of each entry in order, then the End byte that Reader::compound
// stops at. An error leaves the buffer half written, and nbt_write_file_bytes then drops it with
// the writer.
Status Writer::compound(const NbtCompound& c) {
  for (const auto& entry : c.entries) {
    number(static_cast<std::uint8_t>(entry.tag.kind()));
    VARU_TRY_VOID(string(entry.name));
    VARU_TRY_VOID(payload(entry.tag));
  }
  out_.push_back('\0');
  return {};
}

// Writes the value without its kind, which the caller has already written: compound() once per
// entry, a list once for all its elements.
Status Writer::payload(const NbtTag& tag) {
  return std::visit(
      [&](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<T>) {
          number(v);
          return {};
        } else if constexpr (std::is_same_v<T, NbtByteArray> || std::is_same_v<T, NbtIntArray> ||
                             std::is_same_v<T, NbtLongArray>) {
          return array(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return string(v);
        } else if constexpr (std::is_same_v<T, NbtCompound>) {
          return compound(v);
        } else {
          // Makes the build fail when the variant gains a type that no branch handles.
          static_assert(std::is_same_v<T, NbtList>);
          // The kind is stored once, so all items have to share it; that is checked before the
          // list writes anything. An empty list has no item to ask and is written as End with
          // count 0, which the reader turns back into an empty list.
          const NbtKind element = v.items.empty() ? NbtKind::End : v.items.front().kind();
          for (const auto& item : v.items)
            if (item.kind() != element) return fail(CoreError::invalid_input("An NBT list mixes tag types."));
          number(static_cast<std::uint8_t>(element));
          VARU_TRY_VOID(count(v.items.size()));
          for (const auto& item : v.items) VARU_TRY_VOID(payload(item));
          return {};
        }
      },
      tag.value);
}

// The first entry of a name, whatever its kind.
const NbtTag* first_entry(const NbtCompound& compound, std::string_view name) {
  for (const auto& entry : compound.entries)
    if (entry.name == name) return &entry.tag;
  return nullptr;
}

}  // namespace

Result<NbtCompound> nbt_read_file_bytes(std::string_view bytes) {
  // A plain document starts with the kind byte of a compound, so the two gzip magic bytes can't be
  // mistaken for one. Shorter input goes to read_root, which reports the error.
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0x1F && static_cast<std::uint8_t>(bytes[1]) == 0x8B) {
    const std::string document = VARU_TRY(gunzip(bytes));
    return read_root(document);
  }
  return read_root(bytes);
}

Result<std::string> nbt_write_file_bytes(const NbtCompound& root, bool compress) {
  Writer writer;
  writer.number(static_cast<std::uint8_t>(NbtKind::Compound));
  VARU_TRY_VOID(writer.string(""));
  VARU_TRY_VOID(writer.compound(root));
  if (!compress) return std::move(writer.bytes());
  return gzip(writer.bytes());
}

// Widens any integer kind to 64 bits with its sign: a Byte of -1 stays -1. Nothing when the first
// entry of that name is of another kind, floats included, even if a later one would fit.
std::optional<std::int64_t> nbt_compound_get_int(const NbtCompound& compound, std::string_view name) {
  const NbtTag* tag = first_entry(compound, name);
  if (tag == nullptr) return std::nullopt;
  return std::visit(
      [](const auto& v) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<T>)
          return static_cast<std::int64_t>(v);
        else
          return std::nullopt;
      },
      tag->value);
}

std::optional<bool> nbt_compound_get_bool(const NbtCompound& compound, std::string_view name) {
  const auto value = nbt_compound_get_int(compound, name);
  if (!value) return std::nullopt;
  // Any integer kind will do, and every value but 0 counts as true.
  return *value != 0;
}

std::optional<std::string> nbt_compound_get_str(const NbtCompound& compound, std::string_view name) {
  const NbtTag* tag = first_entry(compound, name);
  if (tag == nullptr) return std::nullopt;
  // Returns a copy, so the result doesn't depend on the compound's lifetime.
  if (const auto* text = tag->get<std::string>()) return *text;
  return std::nullopt;
}

}  // namespace varu::core
