package dev.varu.boost;

import java.util.List;

/** The pack-download patches. Their edits aren't part of this build: each refuses, so the feature never applies. */
final class PackDownloadPatches {
  private PackDownloadPatches() {}

  static List<Patch> create() {
    return List.of(
        new Unbuilt("pack-download.parallel", "net/minecraft/server/packs/DownloadQueue", "pack-download"),
        new Unbuilt("pack-download.progress", "net/minecraft/client/resources/server/DownloadedPackSource", "pack-download"));
  }
}
