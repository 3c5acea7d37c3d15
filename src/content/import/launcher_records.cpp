/*
 * Turns the JSON texts of other launchers into plain structs. Each public function hands its text
 * to `read_text`, which parses it and passes the root value to a reader that fills a local struct
 * member by member. Formats with one spelling per key go through `read_record`, while the
 * CurseForge instance, whose keys come in several spellings, goes through `read_spelled`. Nested
 * objects are read either by a `Reader` specialisation or by a `custom` callback that writes into
 * the enclosing struct. The first error ends the read and is returned in place of the struct, so a
 * caller never gets a half-filled one.
 */
#include "content/import/launcher_records.h"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace varu::content {

namespace json = core::json;

namespace {

// Records are objects only: the array form of the record reader is off.
json::RecordRules rules(std::string_view name) { return {.name = name, .positional = false}; }

// The whole text as one value read by `reader`; errors keep their position.
template <class T, class F>
json::Read<T> read_text(std::string_view text, F&& reader) {
  // The document is local to this call, so what `reader` returns must own its data; the readers
  // below copy keys into `std::string` for that reason.
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return reader(doc->root());
}

// A field accepted under several keys: a second occurrence under any of them
// is "duplicate field `{name}`".
struct Spelled {
  // Used in the error message only; a member is matched against `keys`, so `name` must be listed
  // there too if it is to be accepted.
  std::string_view name;
  std::vector<std::string_view> keys;
  std::function<json::ReadStatus(const json::Value&)> read;
};

// Fills the targets of `fields` from the members of one object. A member whose key is in no
// field's list is skipped, and a field that never occurs leaves its target untouched. With the
// keys "name" and "Name" in one object, the second one met fails, even when both values are equal.
json::ReadStatus read_spelled(const json::Value& v, std::string_view record, std::span<const Spelled> fields) {
  if (!v.is_object()) return json::fail(v.invalid_type("struct " + std::string(record)));
  // Dereferenced below without a check, since the test above has already ruled out anything but an
  // object.
  const auto members = v.members();
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member m : *members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (std::ranges::find(fields[i].keys, m.key) == fields[i].keys.end()) continue;
      if (seen[i]) return json::fail(m.error("duplicate field `" + std::string(fields[i].name) + "`"));
      // Marked whatever the value is, so a null under one spelling still makes a second spelling a
      // duplicate.
      seen[i] = true;
      VARU_TRY_VOID(fields[i].read(m.value()));
      break;
    }
  }
  return {};
}

template <class T>
Spelled spelled(std::string_view name, std::vector<std::string_view> keys, std::optional<T>& out) {
  // The callback holds a reference to `out`, so the target must live until `read_spelled` has run.
  // The callers keep both the struct and the field array as locals of one function.
  return Spelled{name, std::move(keys), [&out](const json::Value& v) -> json::ReadStatus {
                   out = VARU_TRY(json::read_as<std::optional<T>>(v));
                   return {};
                 }};
}

// projectID and fileID: any value; the id text it gives, if any.
Spelled id_text(std::string_view name, std::vector<std::string_view> keys, std::optional<std::string>& out) {
  // Numbers and texts both end up as text, so 238222 and "238222" give the same id. The integer 0,
  // "0" and "" give no id, and neither does a value of another kind, such as null, a boolean or an
  // object; none of these is an error.
  return Spelled{name, std::move(keys), [&out](const json::Value& v) -> json::ReadStatus {
                   out.reset();
                   if (v.is_number()) {
                     const std::string printed = VARU_TRY(v.to_json(json::Duplicates::LastWins)).dump();
                     // Zero is tested on the printed form and only for integers: a number of
                     // another kind is kept as printed.
                     if (v.kind() != json::Kind::Integer || printed != "0") out = printed;
                   } else if (v.is_string()) {
                     std::string text = *v.string();
                     if (!text.empty() && text != "0") out = std::move(text);
                   }
                   return {};
                 }};
}

}  // namespace

}  // namespace varu::content

namespace varu::core::json {

// The specialisations from here on sit in the namespace of the primary template and ahead of the
// functions that read these types. C++ requires a specialisation to be declared before a use that
// would instantiate the general template.
template <>
struct Reader<content::MmcRequirement> {
  static Read<content::MmcRequirement> read(const Value& v) {
    content::MmcRequirement r;
    VARU_TRY_VOID(read_record(v, {.name = "Requirement", .positional = false},
                              {field("uid", r.uid), field("suggests", r.suggests)}));
    return r;
  }
};

template <>
struct Reader<content::MmcComponent> {
  static Read<content::MmcComponent> read(const Value& v) {
    content::MmcComponent c;
    // Read into an optional first, so that when no list was read, `cached_requires` simply keeps
    // its start value. The trailing underscore is needed because `requires` is a C++20 keyword.
    std::optional<std::vector<content::MmcRequirement>> requires_;
    VARU_TRY_VOID(read_record(v, {.name = "Component", .positional = false},
                              {field("uid", c.uid), field("version", c.version), field("cachedRequires", requires_),
                               field("disabled", c.disabled)}));
    if (requires_) c.cached_requires = std::move(*requires_);
    return c;
  }
};

template <>
struct Reader<content::CurseForgeLoader> {
  static Read<content::CurseForgeLoader> read(const Value& v) {
    content::CurseForgeLoader l;
    VARU_TRY_VOID(read_record(v, {.name = "ManifestLoader", .positional = false},
                              {field("id", l.id), field("primary", l.primary)}));
    return l;
  }
};

template <>
struct Reader<content::CurseForgeManifest> {
  static Read<content::CurseForgeManifest> read(const Value& v) {
    content::CurseForgeManifest m;
    VARU_TRY_VOID(read_record(v, {.name = "Manifest", .positional = false},
                              {custom("minecraft", [&m](const Value& mc) -> ReadStatus {
                                // A null `minecraft` is treated like a missing one:
                                // `has_minecraft` stays as it was.
                                if (mc.is_null()) return {};
                                // Set before the members are read, so an empty object still counts
                                // as present, which `version` and `mod_loaders` alone could not
                                // show.
                                m.has_minecraft = true;
                                return read_record(mc, {.name = "ManifestMinecraft", .positional = false},
                                                   {field("version", m.version), field("modLoaders", m.mod_loaders)});
                              })}));
    return m;
  }
};

// Goes through `read_spelled` rather than `read_record` because its keys, like those of the
// enclosing instance, have more than one spelling.
template <>
struct Reader<content::CurseForgeBaseLoader> {
  static Read<content::CurseForgeBaseLoader> read(const Value& v) {
    content::CurseForgeBaseLoader b;
    const content::Spelled fields[] = {
        content::spelled("name", {"name", "Name"}, b.name),
        content::spelled("maven_version_string", {"mavenVersionString", "MavenVersionString", "maven_version_string"},
                         b.maven_version_string),
    };
    VARU_TRY_VOID(content::read_spelled(v, "BaseModLoader", fields));
    return b;
  }
};

}  // namespace varu::core::json

namespace varu::content {

// `formatVersion` is the one member read as required, so an object without it is an error, whereas
// `components` is an ordinary field.
json::Read<MmcPack> read_mmc_pack(std::string_view text) {
  return read_text<MmcPack>(text, [](const json::Value& v) -> json::Read<MmcPack> {
    MmcPack pack;
    VARU_TRY_VOID(json::read_record(
        v, rules("MmcPack"),
        {json::required("formatVersion", pack.format_version), json::field("components", pack.components)}));
    return pack;
  });
}

namespace {

// The value of the `groups` member: an object of groups, each an object
// whose `instances` is an array of texts (empty when missing).
json::Read<InstanceGroups> read_instance_groups(const json::Value& groups) {
  // Gives an error when `groups` is not an object; that error is passed on and fails the whole
  // file.
  auto members = groups.members();
  if (!members) return std::unexpected(std::move(members).error());
  InstanceGroups out;
  for (const json::Member m : *members) {
    std::vector<std::string> instances;
    VARU_TRY_VOID(json::read_record(m.value(), rules("Group"), {json::field("instances", instances)}));
    // A group name that occurs twice keeps the later list; the two are not merged.
    out.insert_or_assign(std::string(m.key), std::move(instances));
  }
  return out;
}

}  // namespace

// For {"groups":{"A":{"instances":["x","y"]}}} the result maps "A" to x and y. Without a `groups`
// member the map stays empty, which is not an error.
json::Read<InstanceGroups> read_instgroups(std::string_view text) {
  return read_text<InstanceGroups>(text, [](const json::Value& v) -> json::Read<InstanceGroups> {
    InstanceGroups out;
    VARU_TRY_VOID(
        json::read_record(v, rules("Groups"), {json::custom("groups", [&out](const json::Value& g) -> json::ReadStatus {
                            out = VARU_TRY(read_instance_groups(g));
                            return {};
                          })}));
    return out;
  });
}

// The loader and the manifest are read by the `Reader` specialisations above, the two ids by
// `id_text`, which is more lenient about the value's kind. An object with both "gameVersion" and
// "GameVersion" fails with "duplicate field `game_version`", the field's own name rather than the
// spelling met.
json::Read<CurseForgeInstance> read_curseforge_instance_file(std::string_view text) {
  return read_text<CurseForgeInstance>(text, [](const json::Value& v) -> json::Read<CurseForgeInstance> {
    CurseForgeInstance i;
    const Spelled fields[] = {
        spelled("name", {"name", "Name"}, i.name),
        spelled("game_version", {"gameVersion", "GameVersion", "game_version"}, i.game_version),
        spelled("base_mod_loader", {"baseModLoader", "BaseModLoader", "base_mod_loader"}, i.base_mod_loader),
        spelled("manifest", {"manifest", "Manifest"}, i.manifest),
        id_text("project_id", {"projectID", "ProjectID", "projectId", "project_id"}, i.project_id),
        id_text("file_id", {"fileID", "FileID", "fileId", "file_id"}, i.file_id),
        spelled("last_played", {"lastPlayed", "LastPlayed", "last_played"}, i.last_played),
        spelled("allocated_memory", {"allocatedMemory", "AllocatedMemory", "allocated_memory"}, i.allocated_memory),
        spelled("is_memory_override", {"isMemoryOverride", "IsMemoryOverride", "is_memory_override"},
                i.is_memory_override),
        spelled("java_args_override", {"javaArgsOverride", "JavaArgsOverride", "java_args_override"},
                i.java_args_override),
    };
    VARU_TRY_VOID(read_spelled(v, "Instance", fields));
    return i;
  });
}

namespace {

// Flattens two nested objects: the `id` inside `loader_version` becomes `m.loader_version`, and
// the ids inside `linked_data` become `linked_project_id` and `linked_version_id`.
json::Read<ModrinthLegacyMetadata> read_profile_metadata(const json::Value& v) {
  ModrinthLegacyMetadata m;
  VARU_TRY_VOID(json::read_record(
      v, rules("Metadata"),
      {json::field("name", m.name), json::field("icon", m.icon), json::field("game_version", m.game_version),
       json::field("loader", m.loader),
       json::custom("loader_version",
                    [&m](const json::Value& lv) -> json::ReadStatus {
                      // Null is accepted here and leaves `m.loader_version` as it was.
                      if (lv.is_null()) return {};
                      return json::read_record(lv, rules("LoaderVersion"), {json::field("id", m.loader_version)});
                    }),
       json::field("groups", m.groups),
       json::custom("linked_data",
                    [&m](const json::Value& ld) -> json::ReadStatus {
                      if (ld.is_null()) return {};
                      // Records that the object was there, whether or not it holds any ids: {}
                      // sets `linked`, null does not.
                      m.linked = true;
                      return json::read_record(ld, rules("Linked"),
                                               {json::field("project_id", m.linked_project_id),
                                                json::field("version_id", m.linked_version_id)});
                    }),
       json::field("date_created", m.date_created), json::field("last_played", m.last_played),
       json::field("recent_time_played", m.recent_time_played),
       json::field("submitted_time_played", m.submitted_time_played)}));
  return m;
}

}  // namespace

json::Read<ModrinthLegacyProfile> read_modrinth_legacy_profile(std::string_view text) {
  return read_text<ModrinthLegacyProfile>(text, [](const json::Value& v) -> json::Read<ModrinthLegacyProfile> {
    ModrinthLegacyProfile p;
    VARU_TRY_VOID(json::read_record(v, rules("Legacy"),
                                    {json::field("install_stage", p.install_stage), json::field("path", p.path),
                                     json::custom("metadata", [&p](const json::Value& m) -> json::ReadStatus {
                                       // Assigned only after the whole metadata object was read;
                                       // an error inside it fails the profile instead. Without a
                                       // `metadata` member `p.metadata` keeps its start value.
                                       p.metadata = VARU_TRY(read_profile_metadata(m));
                                       return {};
                                     })}));
    return p;
  });
}

// Reads only the `profiles` member, an object whose keys are the profile ids. One malformed
// profile fails the whole file, not just that entry.
json::Read<OfficialProfiles> read_profiles_file(std::string_view text) {
  return read_text<OfficialProfiles>(text, [](const json::Value& v) -> json::Read<OfficialProfiles> {
    OfficialProfiles out;
    VARU_TRY_VOID(json::read_record(
        v, rules("ProfilesFile"), {json::custom("profiles", [&out](const json::Value& profiles) -> json::ReadStatus {
          const auto members = VARU_TRY(profiles.members());
          for (const json::Member m : members) {
            OfficialProfile p;
            std::optional<OfficialResolution> resolution;
            VARU_TRY_VOID(json::read_record(
                m.value(), rules("Profile"),
                {json::field("name", p.name), json::field("type", p.type),
                 json::field("lastVersionId", p.last_version_id), json::field("gameDir", p.game_dir),
                 json::field("javaDir", p.java_dir), json::field("javaArgs", p.java_args),
                 json::custom("resolution",
                              [&p](const json::Value& r) -> json::ReadStatus {
                                // A null resolution leaves `p.resolution` as it was, the same as a
                                // missing one.
                                if (r.is_null()) return {};
                                OfficialResolution size;
                                VARU_TRY_VOID(json::read_record(
                                    r, rules("Resolution"),
                                    {json::field("width", size.width), json::field("height", size.height)}));
                                // Reached for any object that reads without error, so {} also sets
                                // the resolution, with the start values of `OfficialResolution`.
                                p.resolution = size;
                                return {};
                              }),
                 json::field("icon", p.icon), json::field("created", p.created), json::field("lastUsed", p.last_used),
                 json::field("logConfig", p.log_config)}));
            // The key is copied, as the map outlives the document. If an id occurs twice, the
            // later profile replaces the earlier one.
            out.insert_or_assign(std::string(m.key), std::move(p));
          }
          return {};
        })}));
    return out;
  });
}

// Keeps only parts of a version file: the parent version, the old single argument text, the
// library names, the plain game arguments and whether there are downloads.
json::Read<OfficialVersionJson> read_version_json(std::string_view text) {
  return read_text<OfficialVersionJson>(text, [](const json::Value& v) -> json::Read<OfficialVersionJson> {
    OfficialVersionJson d;
    VARU_TRY_VOID(json::read_record(
        v, rules("VersionJson"),
        {json::field("inheritsFrom", d.inherits_from), json::field("minecraftArguments", d.minecraft_arguments),
         json::custom("libraries",
                      [&d](const json::Value& libs) -> json::ReadStatus {
                        for (const json::Value& lib : VARU_TRY(libs.array())) {
                          // Declared inside the loop so that a library without a name adds an
                          // empty text rather than the name before it. The list thus has one entry
                          // for each library, in file order.
                          std::string name;
                          VARU_TRY_VOID(json::read_record(lib, rules("Library"), {json::field("name", name)}));
                          d.library_names.push_back(std::move(name));
                        }
                        return {};
                      }),
         json::custom("arguments",
                      [&d](const json::Value& args) -> json::ReadStatus {
                        // A null `arguments` counts as missing and leaves `game_arguments` empty.
                        if (args.is_null()) return {};
                        return json::read_record(
                            args, rules("Arguments"),
                            {json::custom("game", [&d](const json::Value& game) -> json::ReadStatus {
                              // Entries that are not plain texts are skipped without an error, and
                              // the others keep their order: ["--a", {"rules":[]}, "--b"] gives
                              // "--a" and "--b".
                              for (const json::Value& e : VARU_TRY(game.array()))
                                if (e.is_string()) d.game_arguments.push_back(VARU_TRY(e.string()));
                              return {};
                            })});
                      }),
         json::custom("downloads", [&d](const json::Value& dl) -> json::ReadStatus {
           // Only presence counts, and the contents are not looked at: {} gives true, null gives
           // false.
           d.has_downloads = !dl.is_null();
           return {};
         })}));
    return d;
  });
}

}  // namespace varu::content
