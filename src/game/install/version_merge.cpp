/*
 * Builds one version document out of two and stores it for an instance. The merge takes both
 * documents by value and moves their fields out, so callers that still need them pass copies.
 * Single fields go through `pick`, libraries are joined child first, and the two argument forms
 * are brought to one before joining. The write turns the result into bytes and replaces the stored
 * file only when those bytes differ.
 */
#include "game/install/version_merge.h"

#include "game/install/write_changed.h"
#include "game/install/legacy_args.h"
#include "game/instance/install_stamp.h"
#include "game/meta/version_json_write.h"

namespace varu::game {

namespace {

// The child's value when it has one, else the parent's.
template <class T>
std::optional<T> pick(std::optional<T>& child, std::optional<T>& parent) {
  // Moves from the side it picks.
  return child ? std::move(child) : std::move(parent);
}

}  // namespace

VersionJson merge_version_json(VersionJson child, VersionJson parent) {
  VersionJson out;
  out.id = std::move(child.id);
  out.inherits_from = std::move(parent.inherits_from);

  out.type = pick(child.type, parent.type);
  out.main_class = pick(child.main_class, parent.main_class);
  out.release_time = pick(child.release_time, parent.release_time);
  out.time = pick(child.time, parent.time);
  out.assets = pick(child.assets, parent.assets);
  out.asset_index = pick(child.asset_index, parent.asset_index);
  out.downloads = pick(child.downloads, parent.downloads);
  out.java_version = pick(child.java_version, parent.java_version);
  // A `logging` without a client entry (Forge's 1.12.2 installer gives
  // `{}`) says nothing: the parent's configuration stays.
  if (child.logging && !child.logging->client) child.logging.reset();
  out.logging = pick(child.logging, parent.logging);
  out.compliance_level = pick(child.compliance_level, parent.compliance_level);

  // Without a `jar` on either side the parent's id names it: child "c" over parent "p" gives "p".
  // `parent.id` is still whole here, as only the child's id was moved out.
  if (child.jar) out.jar = std::move(child.jar);
  else if (parent.jar) out.jar = std::move(parent.jar);
  else out.jar = parent.id;

  out.libraries = std::move(child.libraries);
  out.libraries.reserve(out.libraries.size() + parent.libraries.size());
  for (auto& lib : parent.libraries) out.libraries.push_back(std::move(lib));

  std::optional<Arguments> pa = std::move(parent.arguments);
  // Converts only when the child has the list form; otherwise the parent's text is kept as it is.
  if (!pa && parent.minecraft_arguments && child.arguments) {
    Arguments converted;
    for (auto& word : split_legacy_arguments(*parent.minecraft_arguments))
      converted.game.emplace_back(std::move(word));
    // The old text holds game arguments only, so the JVM list has to come from here.
    converted.jvm = legacy_jvm_args();
    pa = std::move(converted);
  }
  // Parent [a] and child [b] give [a, b]; `default_user_jvm` is replaced whole instead.
  if (child.arguments) {
    if (!pa) {
      out.arguments = std::move(child.arguments);
    } else {
      Arguments joined = std::move(*pa);
      for (auto& a : child.arguments->game) joined.game.push_back(std::move(a));
      for (auto& a : child.arguments->jvm) joined.jvm.push_back(std::move(a));
      if (child.arguments->default_user_jvm) joined.default_user_jvm = std::move(child.arguments->default_user_jvm);
      out.arguments = std::move(joined);
    }
  } else if (pa) {
    // A child's `minecraft_arguments` is dropped here, since the parent's lists win over it.
    out.arguments = std::move(pa);
  } else {
    // Neither side has lists: the child's text replaces the parent's and is not appended to it.
    out.minecraft_arguments = child.minecraft_arguments ? std::move(child.minecraft_arguments)
                                                      : std::move(parent.minecraft_arguments);
  }
  return out;
}

core::Status write_instance_version_json(const core::Paths& paths, std::string_view instance_id,
                                         const VersionJson& version) {
  // A document that can't be written out returns its error here, before the stored file is
  // touched.
  auto bytes = VARU_TRY(write_version_json(version));
  return write_atomic_if_changed(instance_version_json_path(paths, instance_id), std::move(bytes));
}

}  // namespace varu::game
