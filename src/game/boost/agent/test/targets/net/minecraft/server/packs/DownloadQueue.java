package net.minecraft.server.packs;

import java.nio.file.Path;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.UUID;
import java.util.function.Function;

import net.minecraft.util.eventlog.JsonEventLog;

/** Synthetic: shaped like the game's pack download queue where the edit touches it; downloads one request after another. */
public class DownloadQueue {
  private final JsonEventLog<LogEntry> eventLog;

  public DownloadQueue(JsonEventLog<LogEntry> eventLog) {
    this.eventLog = eventLog;
  }

  public BatchResult download(BatchConfig config, Map<UUID, DownloadRequest> requests) {
    return runDownload(config, requests);
  }

  private BatchResult runDownload(BatchConfig config, Map<UUID, DownloadRequest> requests) {
    BatchResult result = new BatchResult();
    requests.forEach((id, request) -> {
      Path path = request.fetch().apply(config);
      if (path != null) result.downloaded().put(id, path);
      else result.failed().add(id);
      this.eventLog.write(new LogEntry(id, path != null));
    });
    return result;
  }

  public record BatchConfig(String name) {}

  /** A request; the test gives it the download itself. */
  public record DownloadRequest(Function<BatchConfig, Path> fetch) {}

  public record LogEntry(UUID id, boolean ok) {}

  public record BatchResult(Map<UUID, Path> downloaded, Set<UUID> failed) {
    public BatchResult() {
      this(new HashMap<>(), new HashSet<>());
    }
  }
}
