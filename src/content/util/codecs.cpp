/*
 * Converts metadata formats, loader families and loaders to and from their names, and puts version
 * constraints and Fabric's suggestions into words. Names are read either from a JSON value or from
 * raw bytes, with the same tables behind both for formats and families. The suggestion text builds
 * on the constraint texts, which come in a wording for use inside a sentence and a shorter plain
 * one.
 */
#include "content/util/codecs.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/enums.h"
#include "core/json/record.h"
#include "core/overload.h"
#include "core/util/utf8.h"
#include "game/loader.h"

namespace varu::content {

namespace json = core::json;

namespace {

// The position of a name is its enum value: writing casts the enumerator to an index and reading
// casts the index back. A new or moved enumerator needs the same change here.
constexpr std::array<std::string_view, 5> kFormatNames = {"fabric", "quilt", "neoforge", "mods_toml",
                                                          "legacy_forge"};
constexpr std::array<std::string_view, 4> kFamilyNames = {"fabric", "quilt", "forge", "neoforge"};

// Matches the exact bytes, case included. The input needn't be UTF-8, so it is made printable
// before it goes into the error, next to the accepted names.
template <class E, std::size_t N>
json::Read<E> from_bytes(std::string_view bytes, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == bytes) return static_cast<E>(i);
  return json::fail(json::ReadError{fmt::format("unknown variant `{}`, expected {}", core::utf8_lossy(bytes),
                                                json::expected_names(names))});
}

}  // namespace

std::string_view meta_format_name(MetaFormat format) { return kFormatNames[static_cast<std::size_t>(format)]; }
std::string_view loader_family_name(LoaderFamily family) {
  return kFamilyNames[static_cast<std::size_t>(family)];
}

LoaderFamily loader_family_of(game::Loader loader) {
  switch (loader) {
    case game::Loader::Quilt: return LoaderFamily::Quilt;
    case game::Loader::Forge: return LoaderFamily::Forge;
    case game::Loader::NeoForge: return LoaderFamily::NeoForge;
    // Vanilla has no family of its own and is answered as Fabric.
    case game::Loader::Vanilla:
    case game::Loader::Fabric: break;
  }
  return LoaderFamily::Fabric;
}

json::Read<MetaFormat> read_meta_format(const json::Value& v) { return json::read_enum<MetaFormat>(v, kFormatNames); }
json::Read<LoaderFamily> read_loader_family(const json::Value& v) {
  return json::read_enum<LoaderFamily>(v, kFamilyNames);
}
json::Read<game::Loader> read_loader(const json::Value& v) { return json::read_enum<game::Loader>(v, game::kLoaderNames); }
json::Read<MetaFormat> meta_format_from_bytes(std::string_view bytes) {
  return from_bytes<MetaFormat>(bytes, kFormatNames);
}
json::Read<LoaderFamily> loader_family_from_bytes(std::string_view bytes) {
  return from_bytes<LoaderFamily>(bytes, kFamilyNames);
}

void loader_json_write(nlohmann::ordered_json& object, game::Loader loader) {
  object["loader"] = std::string(game::loader_name(loader));
}

namespace {

// For example, `1.0` and `1.1` give `1.0 or 1.1`; an empty list gives an empty text.
std::string joined_or(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += " or ";
    out += t;
  }
  return out;
}

// `in_sentence` changes only the two strict comparisons: for 1.2, `a version newer than 1.2`
// against `newer than 1.2`. `AtLeast` gives `1.2 or newer` both ways.
std::string constraint_text(const VersionConstraint& c, bool in_sentence) {
  using K = VersionConstraint::Kind;
  switch (c.kind) {
    case K::NewerThan: return (in_sentence ? "a version newer than " : "newer than ") + c.version;
    case K::OlderThan: return (in_sentence ? "a version older than " : "older than ") + c.version;
    case K::AtLeast: return fmt::format("{} or newer", c.version);
    case K::AtMost: return fmt::format("{} or older", c.version);
    case K::Exact: return c.version;
    case K::AnyOf: return joined_or(c.any_of);
  }
  return c.version;
}

}  // namespace

std::string version_constraint_phrase(const VersionConstraint& c) { return constraint_text(c, true); }
std::string version_constraint_plain(const VersionConstraint& c) { return constraint_text(c, false); }

std::string fabric_suggestion_text(const FabricSuggestion& s) {
  // One lambda for each kind of suggestion; a kind added to the variant without one here won't
  // compile.
  return std::visit(core::Overload{
                        [](const FabricReplace& r) {
                          // The version is named only when the suggestion has one, so the text
                          // reads `replace X 1.0 with` or just `replace X with`.
                          const std::string mention = r.version ? r.name + " " + *r.version : r.name;
                          return fmt::format("Fabric suggests: replace {} with {}.", mention,
                                             version_constraint_phrase(r.constraint));
                        },
                        [](const FabricInstall& i) {
                          if (!i.constraint) return fmt::format("Fabric suggests: install {}.", i.name);
                          // The plain wording follows the name directly, as in `install X newer
                          // than 1.2.`, where the sentence form would put `a version` in between.
                          return fmt::format("Fabric suggests: install {} {}.", i.name,
                                             version_constraint_plain(*i.constraint));
                        },
                        [](const FabricRemove& r) { return fmt::format("Fabric suggests: remove {}.", r.name); },
                    },
                    s);
}

}  // namespace varu::content
