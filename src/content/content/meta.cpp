/*
 * Gathers a mod jar's name, version, authors, ids, Minecraft range and icon from the metadata
 * files inside it. meta_from_jar reads those files in a fixed order and hands one FileMeta and one
 * icon path through a rules function for each kind of file. Single values stay with the first file
 * that supplies them, while ids, authors and formats build up without duplicates, so the reading
 * order is also the order of precedence. The icon path is resolved only at the end, when
 * cache_icon stores the bytes under a name made from their hash.
 */
#include "content/content/meta.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "content/content/declared_jar.h"
#include "content/util/display_text.h"
#include "content/util/lenient_json.h"
#include "content/util/zip_archive.h"
#include "core/log.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// A string as it stands; for an object, the string member whose key, read as
// an unsigned 32-bit number ("+" allowed; otherwise 0), is largest, a later
// key winning a tie; anything else nothing.
std::optional<std::string> pick_icon_path(const std::optional<core::json::Value>& value);

}  // namespace

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::meta";

// A cleaned text; empty counts as absent.
std::optional<std::string> cleaned(std::string_view text) {
  std::string c = clean_display_text(text);
  if (c.empty()) return std::nullopt;
  return c;
}

std::optional<std::string> cleaned(const std::optional<json::Value>& v) {
  auto s = json_string(v);
  if (!s) return std::nullopt;
  return cleaned(*s);
}

// The first file to supply a value keeps it; an empty value leaves the field open for a later
// file.
void set_if_absent(std::optional<std::string>& field, std::optional<std::string> value) {
  if (!field && value) field = std::move(value);
}

void append(std::vector<std::string>& list, std::string text) {
  if (std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
}

void append_format(FileMeta& m, MetaFormat f) {
  if (std::ranges::find(m.formats, f) == m.formats.end()) m.formats.push_back(f);
}

// Gives nothing for a value that isn't an object, so callers can look inside nested values without
// checking the type first.
std::optional<json::Value> member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  return v.find(key);
}

void fabric_rules(const json::Value& root, FileMeta& m, std::optional<std::string>& icon) {
  if (!root.is_object()) return;
  set_if_absent(m.name, cleaned(member(root, "name")));
  set_if_absent(m.version, cleaned(member(root, "version")));
  set_if_absent(m.description, cleaned(member(root, "description")));
  // The mod's own id goes in before the provided ones, so within this file it comes first.
  if (auto id = cleaned(member(root, "id"))) append(m.mod_ids, *id);
  if (auto provides = member(root, "provides"); provides && provides->is_array())
    for (const json::Value& p : json_elements(*provides))
      if (auto s = json_string(p); s && !s->empty()) append(m.mod_ids, *s);
  if (auto authors = member(root, "authors"); authors && authors->is_array())
    for (const json::Value& a : json_elements(*authors)) {
      // An author is either a plain string or an object with a "name"; other elements add nothing.
      auto name = a.is_string() ? cleaned(std::optional(a)) : cleaned(member(a, "name"));
      if (name) append(m.authors, *name);
    }
  if (m.minecraft_predicates.empty())
    if (auto depends = member(root, "depends"); depends)
      m.minecraft_predicates = json_text_list(member(*depends, "minecraft"));
  // Assigned without a check because this file is read first and the icon is still unset; the
  // later rules test it before writing.
  icon = pick_icon_path(member(root, "icon"));
}

void quilt_rules(const json::Value& ql, FileMeta& m, std::optional<std::string>& icon) {
  if (!ql.is_object()) return;
  const auto md = member(ql, "metadata");
  const bool has_md = md && md->is_object();
  if (has_md) set_if_absent(m.name, cleaned(member(*md, "name")));
  set_if_absent(m.version, cleaned(member(ql, "version")));
  if (has_md) set_if_absent(m.description, cleaned(member(*md, "description")));
  if (auto id = cleaned(member(ql, "id"))) append(m.mod_ids, *id);
  if (auto provides = member(ql, "provides"); provides && provides->is_array())
    for (const json::Value& p : json_elements(*provides)) {
      // A provided mod is either a bare id or an object with an "id" member.
      if (auto s = json_string(p)) {
        if (!s->empty()) append(m.mod_ids, *s);
      } else if (auto id = cleaned(member(p, "id"))) {
        append(m.mod_ids, *id);
      }
    }
  // Contributors are keyed by name, so the keys become the authors and the values are ignored.
  if (has_md)
    if (auto contributors = member(*md, "contributors"); contributors && contributors->is_object())
      for (const json::Member c : json_members(*contributors))
        if (!c.key.empty()) append(m.authors, std::string(c.key));
  if (m.minecraft_predicates.empty())
    if (auto depends = member(ql, "depends"); depends && depends->is_array())
      for (const json::Value& d : json_elements(*depends))
        if (json_string(member(d, "id")) == "minecraft") {
          m.minecraft_predicates = json_text_list(member(d, "versions"));
          break;
        }
  if (!icon && md) icon = pick_icon_path(member(*md, "icon"));
}

// ---- the TOML files ----

struct TomlMod {
  std::optional<std::string> mod_id, version, display_name, description, logo_file;
  // Kept as a raw node because both a string and an array are accepted. It points into the parsed
  // document, which must outlive this struct.
  const toml::node* authors = nullptr;
};

struct ModsToml {
  std::optional<std::string> logo_file;
  std::vector<TomlMod> mods;
  // Also borrowed from the parsed document.
  const toml::table* dependencies = nullptr;
};

// Returns false only when the key exists with another type; a missing key is a success that leaves
// the output untouched. Nothing is converted, so an integer where a string belongs is a failure.
template <class T>
bool toml_get(const toml::table& t, std::string_view key, std::optional<T>& out) {
  const toml::node* node = t.get(key);
  if (node == nullptr) return true;
  const auto* v = node->as<T>();
  if (v == nullptr) return false;
  out = v->get();
  return true;
}

// Reads the document's shape; a key of another type makes it unreadable.
std::optional<ModsToml> read_mods_toml(const toml::table& doc) {
  // One wrong type rejects the whole document, not just its entry: a mod with version = 1 leaves
  // the file without effect, and its format isn't recorded.
  ModsToml out;
  if (!toml_get(doc, "logoFile", out.logo_file)) return std::nullopt;
  if (const toml::node* mods = doc.get("mods")) {
    const toml::array* list = mods->as_array();
    if (list == nullptr) return std::nullopt;
    for (const toml::node& n : *list) {
      const toml::table* t = n.as_table();
      if (t == nullptr) return std::nullopt;
      TomlMod m;
      if (!toml_get(*t, "modId", m.mod_id) || !toml_get(*t, "version", m.version) ||
          !toml_get(*t, "displayName", m.display_name) || !toml_get(*t, "description", m.description) ||
          !toml_get(*t, "logoFile", m.logo_file))
        return std::nullopt;
      m.authors = t->get("authors");
      out.mods.push_back(std::move(m));
    }
  }
  if (const toml::node* deps = doc.get("dependencies")) {
    out.dependencies = deps->as_table();
    if (out.dependencies == nullptr) return std::nullopt;
  }
  return out;
}

void mods_toml_rules(const ModsToml& doc, FileMeta& m, std::optional<std::string>& icon) {
  if (!doc.mods.empty()) {
    // A file may declare several mods. The first describes the jar, while the ids of all of them
    // are collected further down.
    const TomlMod& first = doc.mods.front();
    if (first.display_name) set_if_absent(m.name, cleaned(*first.display_name));
    set_if_absent(m.version, first.version);
    if (first.description) set_if_absent(m.description, cleaned(*first.description));
    if (first.authors != nullptr) {
      if (const auto* s = first.authors->as_string()) {
        std::string_view rest = s->get();
        // Splits one string at commas, so "Ann, Bob" adds two authors; the piece after the last
        // comma is handled before the loop ends.
        for (;;) {
          const std::size_t comma = rest.find(',');
          if (auto a = cleaned(core::trim_unicode(rest.substr(0, comma)))) append(m.authors, *a);
          if (comma == std::string_view::npos) break;
          rest = rest.substr(comma + 1);
        }
      } else if (const auto* list = first.authors->as_array()) {
        for (const toml::node& a : *list)
          if (const auto* s = a.as_string())
            if (auto c = cleaned(s->get())) append(m.authors, *c);
      }
    }
    for (const TomlMod& mod : doc.mods)
      if (mod.mod_id && !mod.mod_id->empty()) append(m.mod_ids, *mod.mod_id);
    if (!icon) {
      // The first mod's own logo hides the document's as soon as the key is present. If it is
      // blank, this file gives no icon, with no fallback to the outer one.
      const std::optional<std::string>& chosen = first.logo_file ? first.logo_file : doc.logo_file;
      if (chosen && !core::is_unicode_blank(*chosen)) icon = chosen;
    }
  }
  if (!m.minecraft_range && doc.dependencies != nullptr) {
    // Goes through the dependency lists of all mods in the table's key order, looking for the
    // first entry about Minecraft.
    for (const auto& [key, value] : *doc.dependencies) {
      const toml::array* list = value.as_array();
      if (list == nullptr) continue;
      for (const toml::node& d : *list) {
        const toml::table* t = d.as_table();
        if (t == nullptr) continue;
        const toml::node* id = t->get("modId");
        if (id == nullptr || id->value<std::string>() != "minecraft") continue;
        if (const toml::node* range = t->get("versionRange"); range != nullptr && range->is_string())
          m.minecraft_range = range->value<std::string>();
        // The first Minecraft entry ends the search even when it has no usable range.
        return;
      }
    }
  }
}

// Accepts two shapes: a top-level array of mods, or an object holding that array under "modList".
void mcmod_rules(const json::Value& root, FileMeta& m, std::optional<std::string>& icon) {
  std::vector<json::Value> entries;
  if (root.is_array()) {
    entries = *root.array();
  } else if (auto list = member(root, "modList"); list && list->is_array()) {
    entries = *list->array();
  }
  // Returns before the format is recorded, so a file that lists no mods counts as no metadata.
  if (entries.empty()) return;
  append_format(m, MetaFormat::LegacyForge);
  const json::Value& first = entries.front();
  set_if_absent(m.name, cleaned(member(first, "name")));
  set_if_absent(m.version, cleaned(member(first, "version")));
  set_if_absent(m.description, cleaned(member(first, "description")));
  for (const json::Value& e : entries)
    if (auto id = cleaned(member(e, "modid"))) append(m.mod_ids, *id);
  auto authors = member(first, "authorList");
  // The second key is tried only when the first is missing, not when it holds something other than
  // an array.
  if (!authors) authors = member(first, "authors");
  if (authors && authors->is_array())
    for (const json::Value& a : json_elements(*authors))
      if (auto c = cleaned(std::optional<json::Value>(a))) append(m.authors, *c);
  if (!icon) icon = cleaned(member(first, "logoFile"));
}

std::optional<std::uint32_t> icon_key_number(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  // The whole key must be a number: "+64" gives 64, while "64x", an empty key or a value beyond 32
  // bits gives nothing.
  if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
  return n;
}

std::optional<std::string> pick_icon_path(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return *value->string();
  if (!value->is_object()) return std::nullopt;
  std::optional<std::string> best;
  std::uint32_t best_n = 0;
  for (const json::Member m : json_members(*value)) {
    auto s = json_string(m.value());
    if (!s) continue;
    const std::uint32_t n = icon_key_number(m.key).value_or(0);
    // With the keys "16" and "128" the second wins by number, not by text order. Keys such as
    // "small" and "large" both count as 0, so the later one stays.
    if (!best || n >= best_n) {
      best = std::move(s);
      best_n = n;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> cache_icon(std::string_view bytes, const fs::path& icons_dir) {
  if (bytes.size() < 8) return std::nullopt;
  const std::string name = core::sha1_hex(bytes) + ".png";
  const fs::path path = icons_dir / name;
  // Named by its content: a file of that name and size is this icon. (It is
  // written without a flush, so a crash may leave it short; then it is
  // written again.)
  std::error_code ec;
  // A missing file sets ec and falls through to the write.
  if (fs::file_size(path, ec) == bytes.size() && !ec) return name;
  // A failed write costs only the icon; it is logged and the rest of the metadata is still
  // returned.
  if (auto written = core::write_cache_file(path, bytes); !written) {
    core::log::debug(kLogTarget, "couldn't cache icon {}: {}", name, written.error().to_string());
    return std::nullopt;
  }
  return name;
}

core::Result<FileMeta> meta_from_jar(const fs::path& jar, const fs::path& icons_dir) {
  // Past this point a missing or unreadable entry is skipped, not reported, so a jar without
  // metadata still gives a FileMeta with empty formats.
  const Archive archive = VARU_TRY(open_archive(jar));
  FileMeta m;
  std::optional<std::string> icon;
  if (auto bytes = meta_icon_bytes(archive, "fabric.mod.json", kMetaFileLimit))
    if (auto doc = parse_json_lenient(*bytes)) {
      append_format(m, MetaFormat::Fabric);
      fabric_rules(doc->root(), m, icon);
    }
  if (auto bytes = meta_icon_bytes(archive, "quilt.mod.json", kMetaFileLimit))
    if (auto doc = parse_json_lenient(*bytes))
      if (auto ql = member(doc->root(), "quilt_loader")) {
        append_format(m, MetaFormat::Quilt);
        quilt_rules(*ql, m, icon);
      }
  // The NeoForge file comes first, so its name, version and range win when a jar carries both.
  for (const auto& [entry, format] : {std::pair{"META-INF/neoforge.mods.toml", MetaFormat::NeoForge},
                                      std::pair{"META-INF/mods.toml", MetaFormat::ModsToml}}) {
    auto bytes = meta_icon_bytes(archive, entry, kMetaFileLimit);
    if (!bytes || !core::utf8_valid(*bytes)) continue;
    try {
      // The parsed table must stay in scope while the rules run, because the shape read from it
      // holds pointers into it.
      const toml::table doc = toml::parse(*bytes);
      if (auto shape = read_mods_toml(doc)) {
        append_format(m, format);
        mods_toml_rules(*shape, m, icon);
      }
    } catch (const std::exception&) {
    }
  }
  // The old format is a fallback, read only when no other file was accepted. A mods.toml that
  // can't be read doesn't prevent it.
  if (m.formats.empty())
    if (auto bytes = meta_icon_bytes(archive, "mcmod.info", kMetaFileLimit))
      if (auto doc = parse_json_lenient(*bytes)) mcmod_rules(doc->root(), m, icon);
  // A version such as "${version}" is a placeholder left for a build to fill in. The manifest's
  // version replaces it, and without one the field is cleared, so the raw placeholder isn't kept.
  if (m.version && m.version->find("${") != std::string::npos) {
    std::optional<std::string> real;
    if (auto manifest = meta_icon_bytes(archive, "META-INF/MANIFEST.MF", kMetaFileLimit))
      if (auto version = declared_manifest_version(*manifest)) real = cleaned(*version);
    m.version = std::move(real);
  }
  if (icon) {
    // Leading slashes are dropped before the lookup, so "/assets/icon.png" is sought as
    // "assets/icon.png".
    std::string_view path = *icon;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (auto bytes = meta_icon_bytes(archive, path, kIconLimit)) m.icon = cache_icon(*bytes, icons_dir);
  }
  return m;
}

}  // namespace varu::content
