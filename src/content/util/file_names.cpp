/*
 * Maps content folders to their disk and JSON names and back, builds index keys, and judges single
 * file names. Both name tables are indexed by the enum's value, so they must keep its order. The
 * key builder doesn't check the file name it is given.
 */
#include "content/util/file_names.h"

#include "base/ascii.h"
#include "core/json/enums.h"
#include "core/json/record.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// These names are also the first part of the index keys, so changing one changes the keys of its
// files.
constexpr std::array<std::string_view, 4> kFolderNames = {"mods", "resourcepacks", "shaderpacks", "datapacks"};
constexpr std::array<std::string_view, 4> kFolderJsonNames = {"mod", "resourcepack", "shaderpack", "datapack"};

bool reserved_device_name(std::string_view stem) {
  const std::string lower = base::lower_ascii(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  // The digit must be 1 to 9: "LPT9" is reserved, "com0" is not.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

}  // namespace

std::string_view content_folder_name(ContentFolder folder) { return kFolderNames[static_cast<std::size_t>(folder)]; }

std::optional<ContentFolder> content_folder_from_name(std::string_view name) {
  // The position found is cast back to the enum, the reverse of the lookup by value above.
  for (std::size_t i = 0; i < kFolderNames.size(); ++i)
    if (kFolderNames[i] == name) return static_cast<ContentFolder>(i);
  return std::nullopt;
}

std::string_view content_folder_json_name(ContentFolder folder) {
  return kFolderJsonNames[static_cast<std::size_t>(folder)];
}

core::json::Read<ContentFolder> read_content_folder(const core::json::Value& v) {
  return core::json::read_enum<ContentFolder>(v, kFolderJsonNames);
}

std::string content_index_key(ContentFolder folder, std::string_view file_name) {
  std::string key(content_folder_name(folder));
  key += '/';
  key += file_name;
  return key;
}

std::optional<std::string_view> content_file_name_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "empty, . or .. component";
  // Steps by whole characters, so the control characters U+0080 to U+009F, two bytes each, are
  // found too. Ill-formed bytes are passed over, not refused.
  for (std::size_t i = 0; i < name.size();) {
    const core::Utf8Step step = core::utf8_decode_at(name, i);
    if (step.ok && (step.code_point == '/' || step.code_point == '\\' || step.code_point == ':' ||
                    core::unicode_control(step.code_point)))
      return "separator, colon or control character";
    i += step.length;
  }
  if (name.back() == ' ' || name.back() == '.') return "component ends with a dot or a space";
  // Cuts at the first dot, not the last: "lpt3.tar.gz" is judged as "lpt3". For ".con" the stem is
  // empty, so the name passes.
  const std::string_view stem = name.substr(0, name.find('.'));
  if (!stem.empty() && reserved_device_name(stem)) return "reserved Windows name";
  return std::nullopt;
}

std::string_view without_disabled_suffix(std::string_view name) {
  if (name.size() >= kDisabledSuffix.size() && name.ends_with(kDisabledSuffix))
    name.remove_suffix(kDisabledSuffix.size());
  return name;
}

}  // namespace varu::content
