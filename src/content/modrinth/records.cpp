/*
 * Turns the text of a Modrinth answer into records, and a dependency back into JSON. The parse
 * functions pass the body and its context to one helper, which runs a reader over the document.
 * Record readers tie keys to members in a table of rows, and nested records are reached through
 * the Reader specializations, so a project list leads to projects and from there to their gallery
 * items, licence and donation links. An error at any depth is handed upwards in place of the
 * result, so no partly filled record gets out. Nothing is kept between calls.
 */
#include "content/modrinth/records.h"

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"

namespace varu::content {

namespace json = core::json;

namespace {

// Starts from a default-built T, so a key that is missing leaves the member's initial value in
// place. When fill fails, the half-filled record is dropped and its error is returned.
template <class T, class F>
json::Read<T> read_into(const json::Value& v, F fill) {
  T out;
  if (auto r = fill(v, out); !r) return std::unexpected(std::move(r).error());
  return out;
}

template <class F>
auto parse_body(std::string_view body, std::string_view context, F reader) {
  return json::read_document(body, context, reader);
}

}  // namespace

// Row order is part of the format here and in the other readers, because a record may come as an
// array: ["aa", "bb"] sets sha1 to "aa" and sha512 to "bb". Moving a row changes what such an
// array means.
json::Read<FileHashes> read_modrinth_file_hashes(const json::Value& v) {
  return read_into<FileHashes>(v, [](const json::Value& v, FileHashes& h) {
    return json::read_record(v, {.name = "FileHashes"}, {
        json::field("sha1", h.sha1),
        json::field("sha512", h.sha512),
    });
  });
}

// The hashes row goes through Reader<FileHashes>. As that member isn't optional, a missing
// "hashes" leaves both checksums absent, but "hashes": null fails the file.
json::Read<VersionFile> read_modrinth_version_file(const json::Value& v) {
  return read_into<VersionFile>(v, [](const json::Value& v, VersionFile& f) {
    return json::read_record(v, {.name = "VersionFile"}, {
        json::field("url", f.url),
        json::field("filename", f.filename),
        json::field("hashes", f.hashes),
        json::field("size", f.size),
        json::field("primary", f.primary),
        json::field("file_type", f.file_type),
    });
  });
}

namespace {

// Read from Modrinth and kept in the content index: an absent id or file
// name written as null.
template <class Self>
json::FieldsFor<Self> dependency_fields(Self& d) {
  namespace rows = json::rows;
  // One table serves both directions, so reading and writing can't drift apart in keys or order.
  // Self is Dependency for reading and const Dependency for writing. The three optional rows ask
  // for null when absent, which keeps all four keys in the output.
  return {
      rows::field("version_id", d.version_id, json::Absent::Null),
      rows::field("project_id", d.project_id, json::Absent::Null),
      rows::field("file_name", d.file_name, json::Absent::Null),
      rows::field("dependency_type", d.dependency_type),
  };
}

}  // namespace

// Uses the shared table instead of read_into. The macro leaves early with the error, so d is
// returned only after a successful read.
json::Read<Dependency> read_modrinth_dependency(const json::Value& v) {
  Dependency d;
  VARU_TRY_VOID(dependency_fields(d).read(v, {.name = "Dependency"}));
  return d;
}

// The four list_field rows accept null as an empty list, while null for a plain string or for
// downloads fails the version. There are 14 rows, so an array of 15 values is refused and a
// shorter one leaves the later members at their defaults.
json::Read<Version> read_modrinth_version(const json::Value& v) {
  return read_into<Version>(v, [](const json::Value& v, Version& r) {
    return json::read_record(v, {.name = "Version"}, {
        json::field("id", r.id),
        json::field("project_id", r.project_id),
        json::field("name", r.name),
        json::field("version_number", r.version_number),
        json::field("date_published", r.date_published),
        json::field("version_type", r.version_type),
        json::field("status", r.status),
        list_field("game_versions", r.game_versions),
        list_field("loaders", r.loaders),
        json::field("environment", r.environment),
        json::field("changelog", r.changelog),
        json::field("downloads", r.downloads),
        list_field("files", r.files),
        list_field("dependencies", r.dependencies),
    });
  });
}

// ordering is signed and may be negative; a value above the 64-bit signed range fails the item.
json::Read<GalleryItem> read_modrinth_gallery_item(const json::Value& v) {
  return read_into<GalleryItem>(v, [](const json::Value& v, GalleryItem& g) {
    return json::read_record(v, {.name = "GalleryItem"}, {
        json::field("url", g.url),
        json::field("raw_url", g.raw_url),
        json::field("featured", g.featured),
        json::field("title", g.title),
        json::field("description", g.description),
        json::field("ordering", g.ordering),
    });
  });
}

json::Read<DonationUrl> read_modrinth_donation_url(const json::Value& v) {
  return read_into<DonationUrl>(v, [](const json::Value& v, DonationUrl& d) {
    return json::read_record(v, {.name = "DonationUrl"}, {
        json::field("platform", d.platform),
        json::field("url", d.url),
    });
  });
}

// The license row reads null as no licence, and an object goes through Reader<License> at the end
// of the file. The optional links and the organization take null as well, but strings such as
// body, status and client_side don't.
json::Read<Project> read_modrinth_project(const json::Value& v) {
  return read_into<Project>(v, [](const json::Value& v, Project& p) {
    return json::read_record(v, {.name = "Project"}, {
        json::field("id", p.id),
        json::field("slug", p.slug),
        json::field("project_type", p.project_type),
        json::field("title", p.title),
        json::field("description", p.description),
        json::field("body", p.body),
        list_field("categories", p.categories),
        list_field("additional_categories", p.additional_categories),
        list_field("loaders", p.loaders),
        list_field("game_versions", p.game_versions),
        json::field("icon_url", p.icon_url),
        list_field("gallery", p.gallery),
        json::field("license", p.license),
        json::field("downloads", p.downloads),
        json::field("followers", p.followers),
        json::field("published", p.published),
        json::field("updated", p.updated),
        json::field("status", p.status),
        json::field("source_url", p.source_url),
        json::field("issues_url", p.issues_url),
        json::field("wiki_url", p.wiki_url),
        json::field("discord_url", p.discord_url),
        json::field("client_side", p.client_side),
        json::field("server_side", p.server_side),
        json::field("organization", p.organization),
        list_field("donation_urls", p.donation_urls),
    });
  });
}

core::Result<Version> parse_modrinth_version(std::string_view body, std::string_view context) {
  return parse_body(body, context, read_modrinth_version);
}

// read_as finds read_modrinth_version through Reader<Version>, so list elements follow the same
// rules as a single version, and one bad element fails the list.
core::Result<std::vector<Version>> parse_modrinth_version_list(std::string_view body, std::string_view context) {
  return parse_body(body, context, json::read_as<std::vector<Version>>);
}

// Returns pairs in a vector, so members stay in the order object() gives them and keys keep their
// spelling: {"AA": …, "bb": …} gives "AA" first, then "bb".
core::Result<std::vector<std::pair<std::string, Version>>> parse_modrinth_version_map(std::string_view body,
                                                                                     std::string_view context) {
  using Entries = std::vector<std::pair<std::string, Version>>;
  return parse_body(body, context, [](const json::Value& v) -> json::Read<Entries> {
    auto members = v.object();
    if (!members) return std::unexpected(std::move(members).error());
    Entries out;
    out.reserve(members->size());
    for (const json::Member& m : *members) {
      auto version = read_modrinth_version(m.value());
      // Adds the member's key to the error, so it tells which checksum's version could not be
      // read.
      if (!version) return std::unexpected(std::move(version.error().in_member(m.key)));
      // The key is copied into its own string, so the result doesn't lean on the parsed document.
      out.emplace_back(std::string(m.key), std::move(*version));
    }
    return out;
  });
}

core::Result<Project> parse_modrinth_project(std::string_view body, std::string_view context) {
  return parse_body(body, context, read_modrinth_project);
}

core::Result<std::vector<Project>> parse_modrinth_project_list(std::string_view body, std::string_view context) {
  return parse_body(body, context, json::read_as<std::vector<Project>>);
}

// d is const here, so this picks the const form of the row table. ordered_json keeps the keys in
// row order.
json::ordered_json modrinth_dependency_json(const Dependency& d) { return dependency_fields(d).write(); }

}  // namespace varu::content

namespace varu::core::json {

// The specialization is declared in the header and defined here, so it has to sit in the namespace
// of Reader. A missing name stays empty and a null url is absent, but a null id fails the licence
// and with it the project.
Read<content::License> Reader<content::License>::read(const Value& v) {
  content::License l;
  VARU_TRY_VOID(read_record(v, {.name = "License"}, {
      field("id", l.id),
      field("name", l.name),
      field("url", l.url),
  }));
  return l;
}

}  // namespace varu::core::json
