package dev.varu.boost.code;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BiConsumer;

import net.minecraft.server.packs.DownloadQueue;
import net.minecraft.util.eventlog.JsonEventLog;

/** Copied into the pack download queue: the requests of a batch run on up to four threads. */
public final class DownloadQueueCode {
  private DownloadQueueCode() {}

  /** The batch result, with sets the download threads can fill at once. */
  public static DownloadQueue.BatchResult varuBoost$result() {
    Map<UUID, Path> downloaded = Collections.synchronizedMap(new HashMap<>());
    return new DownloadQueue.BatchResult(downloaded, Collections.synchronizedSet(new HashSet<>()));
  }

  /**
   * Runs `body` for each request: in this thread, in map order, for fewer
   * than two; else on up to four daemon threads that take the requests in
   * turn. The first failure is held while the other requests still run,
   * then thrown here.
   */
  public static <K, V> void varuBoost$forEach(Map<K, V> requests, BiConsumer<K, V> body) {
    if (requests.size() < 2) {
      requests.forEach(body);
      return;
    }
    List<Map.Entry<K, V>> entries = new ArrayList<>(requests.entrySet());
    AtomicInteger next = new AtomicInteger();
    Throwable[] first = new Throwable[1];
    Thread[] threads = new Thread[Math.min(entries.size(), 4)];
    for (int i = 0; i < threads.length; i++) {
      threads[i] = new Thread(() -> varuBoost$work(entries, next, body, first), "Pack download #" + (i + 1));
      threads[i].setDaemon(true);
      threads[i].start();
    }
    boolean interrupted = false;
    for (Thread t : threads) {
      while (true) {
        try {
          t.join();
          break;
        } catch (InterruptedException e) {
          interrupted = true;
          for (Thread u : threads) u.interrupt();
        }
      }
    }
    if (interrupted) Thread.currentThread().interrupt();
    Throwable failure;
    synchronized (first) {
      failure = first[0];
    }
    if (failure != null) DownloadQueueCode.<RuntimeException>varuBoost$rethrow(failure);
  }

  /** One download thread: takes the next request until none is left. */
  public static <K, V> void varuBoost$work(List<Map.Entry<K, V>> entries, AtomicInteger next, BiConsumer<K, V> body,
                                           Throwable[] first) {
    for (int i = next.getAndIncrement(); i < entries.size(); i = next.getAndIncrement()) {
      Map.Entry<K, V> e = entries.get(i);
      try {
        body.accept(e.getKey(), e.getValue());
      } catch (Throwable t) {
        synchronized (first) {
          if (first[0] == null) first[0] = t;
        }
      }
    }
  }

  /** Writes to the event log one thread at a time. */
  public static void varuBoost$write(JsonEventLog<Object> log, Object event) {
    synchronized (log) {
      log.write(event);
    }
  }

  /** Throws the body's failure as it is, as the game's own loop would have. */
  @SuppressWarnings("unchecked")
  private static <T extends Throwable> void varuBoost$rethrow(Throwable t) throws T {
    throw (T) t;
  }
}
