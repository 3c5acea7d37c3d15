/*
 * Checks a received recipe step by step and returns a tidied copy, or the error of the first
 * broken rule. The work runs through `decode_share_spec`, which takes the recipe by value and
 * edits it in place, while small predicates judge single texts. Names and the icon are repaired or
 * dropped; bad versions, content entries, files or a bad server address refuse the whole recipe.
 * The format number is judged before the rest, and the entry counts before the loops over entries.
 */
#include "content/share/decode.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/ascii_affix.h"
#include "base/hex_digit.h"
#include "content/util/file_names.h"
#include "content/util/relative_path.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// `kMaxEntries` bounds `content` and `missing` separately. The other two count bytes: one file's
// content, and the sum over the files.
constexpr std::size_t kMaxEntries = 1000;
constexpr std::size_t kMaxFile = 65'536;
constexpr std::size_t kMaxFiles = 262'144;

// Bytes that aren't valid UTF-8 become replacement characters. With its default handler `dump`
// would throw on them, and this text is used to report broken input.
std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), base::is_ascii_alnum);
}

// A game or loader version: 1 to 64 of ASCII letters, digits, " +-._".
bool version_ok(std::string_view v) {
  return !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
    return base::is_ascii_alnum(c) || c == ' ' || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

bool icon_ok(std::string_view icon) {
  return !icon.empty() && icon.size() <= 32 && std::all_of(icon.begin(), icon.end(), [](char c) {
    return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '_';
  });
}

std::string_view capitalised(SpecLoaderKind kind) {
  switch (kind) {
    case SpecLoaderKind::Vanilla: return "Vanilla";
    case SpecLoaderKind::Fabric: return "Fabric";
    case SpecLoaderKind::Quilt: return "Quilt";
    case SpecLoaderKind::NeoForge: return "Neoforge";
    case SpecLoaderKind::Forge: return "Forge";
  }
  return "Vanilla";
}

// A true result from `content_file_name_ok` refuses the name. The leading dot has a test of its
// own, so ".jar" fails although its ending fits a mod.
bool content_entry_ok(const SpecContent& c) {
  return id_ok(c.project_id) && id_ok(c.version_id) && c.sha1.size() == 40 &&
         std::all_of(c.sha1.begin(), c.sha1.end(), base::is_hex_digit) && c.file_name.size() <= 255 &&
         !content_file_name_ok(c.file_name) && !c.file_name.starts_with('.') && file_fits_kind(c.kind, c.file_name);
}

}  // namespace

core::CoreError err_share_invalid(std::string detail) {
  return core::CoreError::area("share_invalid", "This link is damaged.", {}, std::move(detail));
}

bool file_fits_kind(SpecContentKind kind, std::string_view file_name) {
  return base::ends_with_ignoring_ascii_case(file_name, kind == SpecContentKind::Mod ? ".jar" : ".zip");
}

// Case matters for `options.txt` and the two top folders, so "Config/a.json" is refused, but not
// for the extensions or the reserved folder. That folder is compared as a whole component:
// "config/steward.json" passes, "config/STEWARD" doesn't. Index 1 exists there because
// one-component paths have returned already.
bool is_shareable_config_path(std::string_view path) {
  auto parts = split_relative_path(path);
  if (!parts || path.find('\\') != std::string_view::npos) return false;
  const std::string lower = base::lower_ascii(path);
  for (std::string_view ext : {".jar", ".exe", ".sh", ".bat", ".ps1", ".dll", ".so", ".dylib", ".class"})
    if (lower.ends_with(ext)) return false;
  if (parts->size() == 1) return path == "options.txt";
  const std::string& first = (*parts)[0];
  if (first == "config") return base::lower_ascii((*parts)[1]) != "steward";
  return first == "defaultconfigs";
}

core::Result<Spec> decode_share_spec(Spec spec) {
  // Comes first so that a newer format is reported as such, not as damage where its fields break
  // the rules below.
  if (spec.format >= 2)
    return core::fail(core::CoreError::area("share_too_new",
                                            "This link was made by a newer Varu Launcher. Update yours to open it."));
  if (spec.format == 0) return core::fail(err_share_invalid("format 0"));

  spec.name = trim_truncate_chars(spec.name, 64).value_or("Minecraft");
  if (spec.icon && !icon_ok(*spec.icon)) spec.icon.reset();
  if (spec.shared_by) spec.shared_by = trim_truncate_chars(*spec.shared_by, 32);
  if (!version_ok(spec.minecraft)) return core::fail(err_share_invalid("minecraft \"" + spec.minecraft + "\""));

  if (spec.loader.kind == SpecLoaderKind::Vanilla) {
    spec.loader.version.reset();
  } else if (!spec.loader.version || !version_ok(*spec.loader.version)) {
    const std::string version = spec.loader.version ? "Some(" + json_quoted(*spec.loader.version) + ")" : "None";
    return core::fail(err_share_invalid(fmt::format("loader {} {}", capitalised(spec.loader.kind), version)));
  }

  if (spec.content.size() > kMaxEntries || spec.missing.size() > kMaxEntries)
    return core::fail(err_share_invalid("too many entries"));

  std::set<std::string> keys;
  for (auto& c : spec.content) {
    c.sha1 = base::lower_ascii(c.sha1);
    if (!content_entry_ok(c)) return core::fail(err_share_invalid("content entry " + json_quoted(c.file_name)));
    // The folder is part of the key, so a shader and a resource pack both called "same.zip" don't
    // clash. "A.jar" and "a.JAR" do: on a file system that ignores case they would be one file.
    if (!keys.insert(std::string(spec_content_folder(c.kind)) + "/" + base::lower_ascii(c.file_name)).second)
      return core::fail(err_share_invalid(c.file_name + " listed twice"));
  }

  for (auto& m : spec.missing) {
    // The file name goes first because a blank `name` falls back to the trimmed one: " a.jar "
    // without a name gives "a.jar" for both. A blank file name becomes "" and its entry is erased
    // below.
    m.file_name = trim_truncate_chars(m.file_name, 255).value_or("");
    m.name = trim_truncate_chars(m.name, 255).value_or(m.file_name);
  }
  std::erase_if(spec.missing, [](const SpecMissing& m) { return m.file_name.empty(); });

  std::set<std::string> paths;
  std::size_t total = 0;
  for (const auto& f : spec.files) {
    if (!is_shareable_config_path(f.path) || f.content.size() > kMaxFile || f.content.find('\0') != std::string::npos)
      return core::fail(err_share_invalid("file " + json_quoted(f.path)));
    if (!paths.insert(base::lower_ascii(f.path)).second) return core::fail(err_share_invalid(f.path + " listed twice"));
    // Four files of 65,536 bytes reach 262,144 and pass. The sum is compared after the loop, so a
    // bad path is reported before an excess.
    total += f.content.size();
  }
  if (total > kMaxFiles) return core::fail(err_share_invalid("files over 256 KB"));

  if (spec.server) {
    const std::string address(core::trim_unicode(spec.server->address));
    if (!is_server_address(address)) return core::fail(err_share_invalid("server " + json_quoted(spec.server->address)));
    spec.server->address = address;
    if (spec.server->name) spec.server->name = trim_truncate_chars(*spec.server->name, 64);
  }
  return spec;
}

}  // namespace varu::content
