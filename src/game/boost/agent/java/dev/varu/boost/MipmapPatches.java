package dev.varu.boost;

import java.util.List;

/** The mipmaps patches. Their edits aren't part of this build: each refuses, so the feature never applies. */
final class MipmapPatches {
  private MipmapPatches() {}

  static List<Patch> create() {
    return List.of(
        new Unbuilt("mipmaps.generate", "net/minecraft/client/renderer/texture/MipmapGenerator", "mipmaps"),
        new Unbuilt("mipmaps.parallel", "net/minecraft/client/renderer/texture/SpriteLoader", "mipmaps"));
  }
}
