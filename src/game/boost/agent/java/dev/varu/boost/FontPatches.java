package dev.varu.boost;

import java.util.List;

/** The fonts patches. Their edits aren't part of this build: each refuses, so the feature never applies. */
final class FontPatches {
  private FontPatches() {}

  static List<Patch> create() {
    return List.of(
        new Unbuilt("fonts.prepare", "net/minecraft/client/gui/font/FontManager", "fonts"),
        new Unbuilt("fonts.select", "net/minecraft/client/gui/font/FontSet", "fonts"));
  }
}
