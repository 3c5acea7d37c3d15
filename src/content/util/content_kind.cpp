/*
 * Turns a content kind into its fixed lowercase name with one switch and no state.
 */
#include "content/util/content_kind.h"

namespace varu::content {

std::string_view content_kind_name(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod: return "mod";
    case ContentKind::Modpack: return "modpack";
    case ContentKind::ResourcePack: return "resourcepack";
    case ContentKind::Shader: return "shader";
    case ContentKind::Datapack: return "datapack";
    // Leaves the switch, so a value outside the enum also gives "other".
    case ContentKind::Other: break;
  }
  return "other";
}

}  // namespace varu::content
