/*
 * Works out what the processors of an installer need from its profile. Each client data value is
 * parsed into a coordinate, a literal or an installer entry, and then resolved to text against the
 * paths of the current install; entries are also listed with the destination they must be
 * extracted to. The remaining functions filter the profile: the coordinate paths among its values,
 * the processors for the client, and the library files still to be downloaded. An absent profile
 * gives the last two an empty result.
 */
#include "game/forge/data_values.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/util/path_name.h"

namespace varu::game::forge {

namespace {

core::CoreError bad_value(std::string_view text) {
  return core::CoreError::invalid_data("install_profile.json", fmt::format("bad data value \"{}\"", text));
}

}  // namespace

core::Result<DataValue> parse_data_value(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    auto coord = parse_maven_coord(text.substr(1, text.size() - 2));
    if (!coord) return core::fail(bad_value(text));
    return DataValue(DataMaven{std::move(*coord)});
  }
  // A lone quote is both first and last character, so the size test is what keeps it out of here;
  // it goes on to be read as an entry name.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    return DataValue(DataLiteral{std::string(text.substr(1, text.size() - 2))});
  // Drops every leading slash, so "/data/client.lzma" becomes "data/client.lzma", while "//" ends
  // up empty and is refused.
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty() || rest.find(':') != std::string_view::npos) return core::fail(bad_value(text));
  std::size_t start = 0;
  // Checks each piece between separators, with a backslash counting as one too. "a//b" and "a/"
  // fail on an empty piece. A ".." piece is refused because installer_data_values joins this path
  // to the work directory, and it would climb out of there.
  for (;;) {
    const auto sep = rest.find_first_of("/\\", start);
    const std::string_view piece = rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (piece.empty() || piece == "..") return core::fail(bad_value(text));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return DataValue(DataInstallerFile{std::string(rest)});
}

core::Result<DataValues> installer_data_values(const InstallProfile& profile, const InstallerFacts& facts) {
  DataValues out;
  for (const auto& [key, sided] : profile.data) {
    if (!sided.client) continue;
    // The first value that doesn't parse fails the whole call, and nothing resolved so far is
    // returned.
    const DataValue value = VARU_TRY(parse_data_value(*sided.client));
    if (const auto* m = std::get_if<DataMaven>(&value)) {
      out.values[key] = core::path_display(facts.libraries_dir / maven_artifact_path(m->coord));
    } else if (const auto* l = std::get_if<DataLiteral>(&value)) {
      out.values[key] = l->text;
    } else {
      const auto& file = std::get<DataInstallerFile>(value);
      std::filesystem::path dest = facts.work_dir / file.path;
      out.values[key] = core::path_display(dest);
      // Nothing is unpacked here; the caller gets the pair to act on. The destination is moved, so
      // its text has to be taken before this line.
      out.extract.emplace_back(file.path, std::move(dest));
    }
  }
  // The fixed keys are assigned after the loop so that they overwrite profile entries of the same
  // name: a profile that sets SIDE to 'server' still yields "client".
  out.values["SIDE"] = "client";
  out.values["MINECRAFT_JAR"] = core::path_display(facts.minecraft_jar);
  out.values["MINECRAFT_VERSION"] = facts.minecraft_version;
  out.values["ROOT"] = core::path_display(facts.store_dir);
  out.values["INSTALLER"] = core::path_display(facts.installer_jar);
  out.values["LIBRARY_DIR"] = core::path_display(facts.libraries_dir);
  return out;
}

std::vector<std::string> installer_entries(const InstallProfile& profile) {
  std::vector<std::string> out;
  for (const auto& [key, sided] : profile.data) {
    if (!sided.client) continue;
    auto value = parse_data_value(*sided.client);
    // A value that doesn't parse is passed over here, whereas installer_data_values reports it as
    // an error.
    if (value)
      if (const auto* m = std::get_if<DataMaven>(&*value)) out.push_back(maven_artifact_path(m->coord));
  }
  return out;
}

std::vector<Processor> select_client_processors(const std::optional<InstallProfile>& profile) {
  std::vector<Processor> out;
  if (!profile) return out;
  for (const Processor& p : profile->processors) {
    // An absent list means every side, but a list that is present and empty names no side, so that
    // processor is left out.
    if (!p.sides || std::find(p.sides->begin(), p.sides->end(), "client") != p.sides->end()) out.push_back(p);
  }
  return out;
}

std::vector<LibraryItem> collect_library_files(const std::optional<InstallProfile>& profile,
                                               const std::map<std::string, CarriedFile>& carried,
                                               const RuleContext& context, std::string_view libraries_base) {
  std::vector<LibraryItem> out;
  if (!profile) return out;
  std::unordered_set<std::string> seen;
  for (LibraryItem& item : library_downloads_iter(profile->libraries, context, seen, libraries_base)) {
    // The keys of the carried map must be library-relative paths in the same form as the item's
    // path, or a carried file would be downloaded as well.
    if (carried.contains(item.path)) continue;
    // Code the processors will run: without a digest of its own, the
    // repository's side file is checked where it has one.
    if (item.url && !item.sha1 && !item.sha1_url) item.sha1_url = *item.url + ".sha1";
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace varu::game::forge
