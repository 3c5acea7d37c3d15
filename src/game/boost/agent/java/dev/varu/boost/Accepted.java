package dev.varu.boost;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** The fingerprint check of the patches, over the built-in sets of `Fingerprints`. */
final class Accepted {
  private Accepted() {}

  private static final Map<String, Set<String>> SETS = new HashMap<>();

  static {
    for (String line : Fingerprints.LINES) {
      String[] parts = line.split(" ");
      SETS.computeIfAbsent(parts[0] + " " + parts[1], k -> new HashSet<>()).add(parts[2]);
    }
  }

  /** When set, every print is accepted and written down: the fingerprint listing of `Check`. */
  static volatile List<String> collecting;

  static boolean accepts(Patch patch, String method, String fingerprint) {
    List<String> sink = collecting;
    if (sink != null) {
      synchronized (sink) {
        sink.add(patch.id + " " + method + " " + fingerprint);
      }
      return true;
    }
    Set<String> set = SETS.get(patch.id + " " + method);
    return set != null && set.contains(fingerprint);
  }

  static List<String> startCollecting() {
    List<String> sink = new ArrayList<>();
    collecting = sink;
    return sink;
  }
}
