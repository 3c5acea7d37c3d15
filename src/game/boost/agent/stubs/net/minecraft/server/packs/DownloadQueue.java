package net.minecraft.server.packs;

import java.nio.file.Path;
import java.util.Map;
import java.util.Set;
import java.util.UUID;

/** Compile-time stand-in for the game's pack download queue: its batch result. */
public class DownloadQueue {
  public static final class BatchResult {
    public BatchResult(Map<UUID, Path> downloaded, Set<UUID> failed) {}
  }
}
