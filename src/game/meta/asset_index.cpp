#include "game/meta/asset_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex_digit.h"
#include "core/async/chunks.h"
#include "core/json/record.h"
#include "game/meta/local_sources.h"

namespace varu::game {
namespace {

namespace json = core::json;
using json::Read;
using json::ReadStatus;
using json::Value;

// Reads the "objects" map into `out`. Thousands of small entries: one pass,
// each entry read into one scratch hash and size by fields built once, then
// appended to the flat array with its texts copied into the arena.
ReadStatus read_objects(const Value& v, AssetObjects& out) {
  auto members = v.members();
  if (!members) return std::unexpected(std::move(members).error());
  std::string hash;
  std::uint64_t size = 0;
  const std::array<json::Field, 2> fields{json::required("hash", hash), json::required("size", size)};
  const json::RecordRules rules{.name = "AssetObject", .positional = false};
  for (const json::Member m : *members) {
    hash.clear();
    size = 0;
    if (auto r = json::read_record(m.value(), rules, fields); !r) return json::fail(std::move(r.error().in_member(m.key)));
    out.append(m.key, hash, size);
  }
  out.finish();
  return {};
}

Read<AssetIndex> read_index(const Value& root) {
  AssetIndex index;
  VARU_TRY_VOID(json::read_record(
      root, {.name = "AssetIndex", .positional = false},
      {{"objects", [&](const Value& v) { return read_objects(v, index.objects); }},
       json::field("virtual", index.virtual_), json::field("map_to_resources", index.map_to_resources)}));
  return index;
}

// The shape every asset index has, read straight from the text: an object
// with "objects" (names to {"hash", "size"}), "virtual" and
// "map_to_resources", texts without escapes in printable ASCII, sizes as
// plain unsigned integers. Anything else (an escape, another byte in a
// text, another key, a repeated key, another kind of number, any syntax
// error) makes `scan` answer false and the general reader decides, so both
// take the same documents and give the same index; this one skips building
// the parsed form of thousands of small objects.
class IndexScanner {
 public:
  explicit IndexScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool scan(AssetIndex& out) {
    if (!eat('{')) return false;
    if (!eat('}')) {
      bool objects = false, virtual_ = false, map = false;
      do {
        std::string_view key;
        if (!plain_string(key) || !eat(':')) return false;
        if (key == "objects") {
          if (objects || !read_objects(out.objects)) return false;
          objects = true;
        } else if (key == "virtual") {
          if (virtual_ || !boolean(out.virtual_)) return false;
          virtual_ = true;
        } else if (key == "map_to_resources") {
          if (map || !boolean(out.map_to_resources)) return false;
          map = true;
        } else {
          return false;
        }
      } while (eat(','));
      if (!eat('}')) return false;
    }
    skip_space();
    return p_ == end_;
  }

 private:
  bool read_objects(AssetObjects& out) {
    if (!eat('{')) return false;
    if (!eat('}')) {
      do {
        std::string_view name, key, hash;
        std::uint64_t size = 0;
        bool has_hash = false, has_size = false;
        if (!plain_string(name) || !eat(':') || !eat('{')) return false;
        do {
          if (!plain_string(key) || !eat(':')) return false;
          if (key == "hash" && !has_hash) {
            if (!plain_string(hash)) return false;
            has_hash = true;
          } else if (key == "size" && !has_size) {
            if (!plain_uint(size)) return false;
            has_size = true;
          } else {
            return false;
          }
        } while (eat(','));
        if (!eat('}') || !has_hash || !has_size) return false;
        out.append(name, hash, size);
      } while (eat(','));
      if (!eat('}')) return false;
    }
    out.finish();
    return true;
  }

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool eat(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string whose text has neither escape nor control character nor byte
  // from 0x80 up, found a block at a time: each block stops at its first
  // byte that is a quote or any of those.
  bool plain_string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* q = p_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    for (; end_ - q >= 16; q += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      // Bytes from 0x80 up are negative, so "less than a space" catches them too.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
      if (const int mask = _mm_movemask_epi8(stop)) {
        q += std::countr_zero(static_cast<unsigned>(mask));
        break;
      }
    }
#endif
    while (q < end_ && *q != '"') {
      const auto c = static_cast<unsigned char>(*q);
      if (c < 0x20 || c == '\\' || c >= 0x80) return false;
      ++q;
    }
    if (q == end_) return false;
    out = std::string_view(p_, static_cast<std::size_t>(q - p_));
    p_ = q + 1;
    return true;
  }

  // Digits only, no leading zero, within 64 bits, not followed by a fraction
  // or an exponent.
  bool plain_uint(std::uint64_t& out) {
    skip_space();
    const char* start = p_;
    std::uint64_t v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      v = v * 10 + digit;
      ++p_;
    }
    const auto digits = p_ - start;
    if (digits == 0 || (digits > 1 && *start == '0')) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = v;
    return true;
  }

  bool boolean(bool& out) {
    skip_space();
    const auto left = static_cast<std::size_t>(end_ - p_);
    if (left >= 4 && std::memcmp(p_, "true", 4) == 0) {
      out = true;
      p_ += 4;
      return true;
    }
    if (left >= 5 && std::memcmp(p_, "false", 5) == 0) {
      out = false;
      p_ += 5;
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

// Each byte's value as a hex digit, 0x80 for any other byte: a table, as
// the digits of thousands of hashes mix letters and figures at random and a
// branch per digit would be mispredicted half the time.
constexpr std::array<std::uint8_t, 256> kHexTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int value = base::hex_digit_value(static_cast<char>(c));
    t[c] = static_cast<std::uint8_t>(value < 0 ? 0x80 : value);
  }
  return t;
}();

// The 20 bytes of a 40-digit hash; false when it isn't one.
bool hash_bytes(std::string_view hash, std::array<std::uint8_t, 20>& out) {
  if (hash.size() != 40) return false;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::uint8_t hi = kHexTable[static_cast<unsigned char>(hash[2 * i])];
    const std::uint8_t lo = kHexTable[static_cast<unsigned char>(hash[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0f));
  }
  return (bad & 0x80) == 0;
}

constexpr std::size_t kArenaBlock = 64 * 1024;

}  // namespace

AssetObjects::AssetObjects(const AssetObjects& other) {
  items_.reserve(other.items_.size());
  for (const AssetObject& o : other.items_) items_.push_back(make(o.name, o.hash, o.size));
}

AssetObjects& AssetObjects::operator=(const AssetObjects& other) {
  if (this != &other) *this = AssetObjects(other);
  return *this;
}

std::string_view AssetObjects::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const std::size_t block = std::max(kArenaBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    free_ = blocks_.back().get();
    left_ = block;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  return kept;
}

AssetObject AssetObjects::make(std::string_view name, std::string_view hash, std::uint64_t size) {
  AssetObject o;
  o.name = keep(name);
  o.hash = keep(hash);
  if (!hash_bytes(hash, o.sha1)) o.sha1 = {};
  o.size = size;
  return o;
}

void AssetObjects::append(std::string_view name, std::string_view hash, std::uint64_t size) {
  items_.push_back(make(name, hash, size));
}

void AssetObjects::finish() {
  auto by_name = [](const AssetObject& a, const AssetObject& b) { return a.name < b.name; };
  // Indexes list their names in order: most need no sort at all.
  if (!std::is_sorted(items_.begin(), items_.end(), by_name)) std::stable_sort(items_.begin(), items_.end(), by_name);
  // Of a repeated name the later entry stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i + 1 < items_.size() && items_[i + 1].name == items_[i].name) continue;
    items_[kept++] = items_[i];
  }
  items_.resize(kept);
}

const AssetObject* AssetObjects::find(std::string_view name) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), name,
                             [](const AssetObject& o, std::string_view n) { return o.name < n; });
  return it != items_.end() && it->name == name ? &*it : nullptr;
}

void AssetObjects::set(std::string_view name, std::string_view hash, std::uint64_t size) {
  auto it = std::lower_bound(items_.begin(), items_.end(), name,
                             [](const AssetObject& o, std::string_view n) { return o.name < n; });
  if (it != items_.end() && it->name == name) *it = make(name, hash, size);
  else items_.insert(it, make(name, hash, size));
}

bool AssetObjects::operator==(const AssetObjects& other) const {
  return std::ranges::equal(items_, other.items_, [](const AssetObject& a, const AssetObject& b) {
    return a.name == b.name && a.hash == b.hash && a.size == b.size;
  });
}

core::Result<AssetIndex> read_asset_index(std::string_view bytes, std::string_view context) {
  AssetIndex index;
  if (IndexScanner(bytes).scan(index)) return index;
  return read_asset_index_generally(bytes, context);
}

core::Result<AssetIndex> read_asset_index_generally(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, [](const Value& v) { return json::located(read_index(v)); });
}

bool is_asset_hash(std::string_view hash) {
  if (hash.size() != 40) return false;
  std::uint8_t bad = 0;
  for (char c : hash) bad |= kHexTable[static_cast<unsigned char>(c)];
  return (bad & 0x80) == 0;
}

std::vector<const AssetObject*> asset_objects_set(const AssetIndex& index) {
  std::vector<const AssetObject*> out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(index.objects.size());
  for (const AssetObject& object : index.objects) {
    if (!is_asset_hash(object.hash)) continue;
    if (seen.insert(object.hash).second) out.push_back(&object);
  }
  return out;
}

std::vector<core::DownloadItem> asset_downloads(const AssetIndex& index, std::string_view asset_base,
                                                const std::filesystem::path& objects_dir,
                                                const std::vector<std::filesystem::path>& local_object_dirs) {
  const auto objects = asset_objects_set(index);
  auto item_of = [&](const AssetObject& object) {
    const std::string_view hash = object.hash;
    const std::string_view prefix = hash.substr(0, 2);
    core::DownloadItem d;
    std::string url;
    url.reserve(asset_base.size() + 45);
    url.append(asset_base).append("/").append(prefix).append("/").append(hash);
    d.urls.push_back(std::move(url));
    d.dest = objects_dir.native();
    d.dest.append("/").append(prefix).append("/").append(hash);
    d.size = object.size;
    d.digest = core::Digest(core::HashKind::Sha1, object.sha1);
    d.local_sources = local_asset_copies(local_object_dirs, hash);
    return d;
  };
  // Thousands of items, each a few allocations: built on several threads.
  std::vector<core::DownloadItem> out(objects.size());
  core::async::for_each_chunk(objects.size(), 512, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out[i] = item_of(*objects[i]);
  });
  return out;
}

}  // namespace varu::game
