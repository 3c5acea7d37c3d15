package dev.varu.boost;

import java.util.List;

/** The zip-index patches. Their edits aren't part of this build: each refuses, so the feature never applies. */
final class ZipIndexPatches {
  private ZipIndexPatches() {}

  static List<Patch> create() {
    return List.of(
        new Unbuilt("zip-index.list", "net/minecraft/server/packs/FilePackResources", "zip-index"));
  }
}
