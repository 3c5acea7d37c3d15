package dev.varu.boost;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** The record of what the agent did, written as `logs/varu-boost.json` in the game folder. */
final class Status {
  static final class Entry {
    final Patch patch;
    String state = "skipped";
    String reason = "not tried";
    String mod;
    String mixin;
    String jar;

    Entry(Patch patch) {
      this.patch = patch;
    }
  }

  final String version;
  final String mc;
  final String look;
  private final Map<Patch, Entry> entries = new LinkedHashMap<>();
  private final List<String> claims = new ArrayList<>();
  private final Path gameDir;

  Status(String version, String mc, String look, List<Patch> patches, Path gameDir) {
    this.version = version;
    this.mc = mc;
    this.look = look;
    this.gameDir = gameDir;
    for (Patch p : patches) entries.put(p, new Entry(p));
  }

  synchronized Entry entry(Patch p) {
    return entries.get(p);
  }

  synchronized void set(Patch p, String state, String reason) {
    Entry e = entries.get(p);
    e.state = state;
    e.reason = reason;
    e.mod = null;
    e.mixin = null;
    e.jar = null;
  }

  synchronized void skipped(Patch p, String reason, String mixin, String mod, String jar) {
    set(p, "skipped", reason);
    Entry e = entries.get(p);
    e.mixin = mixin;
    e.mod = mod;
    e.jar = jar;
  }

  synchronized void setClaims(List<String> features) {
    claims.clear();
    claims.addAll(features);
  }

  synchronized String text() {
    StringBuilder s = new StringBuilder("{\n");
    s.append("  \"version\": ").append(quote(version)).append(",\n");
    s.append("  \"mc\": ").append(quote(mc)).append(",\n");
    s.append("  \"look\": ").append(quote(look)).append(",\n");
    s.append("  \"claims\": [");
    for (int i = 0; i < claims.size(); i++) s.append(i == 0 ? "" : ", ").append(quote(claims.get(i)));
    s.append("],\n  \"patches\": [");
    boolean first = true;
    for (Entry e : entries.values()) {
      s.append(first ? "\n" : ",\n");
      first = false;
      s.append("    {\"id\": ").append(quote(e.patch.id)).append(", \"feature\": ").append(quote(e.patch.feature))
          .append(", \"state\": ").append(quote(e.state));
      if (e.reason != null) s.append(", \"reason\": ").append(quote(e.reason));
      if (e.mod != null) s.append(", \"mod\": ").append(quote(e.mod));
      if (e.mixin != null) s.append(", \"mixin\": ").append(quote(e.mixin));
      if (e.jar != null) s.append(", \"jar\": ").append(quote(e.jar));
      s.append('}');
    }
    s.append("\n  ]\n}\n");
    return s.toString();
  }

  /** Replaces the file whole: a temporary sibling moved over it. Failures are only printed. */
  synchronized void write() {
    String text = text();
    try {
      Path logs = gameDir.resolve("logs");
      Files.createDirectories(logs);
      Path tmp = logs.resolve(".varu-boost.json." + ProcessHandle.current().pid());
      Files.write(tmp, text.getBytes(StandardCharsets.UTF_8));
      Files.move(tmp, logs.resolve("varu-boost.json"), StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
    } catch (IOException | RuntimeException e) {
      System.err.println("[varu-boost] can't write logs/varu-boost.json: " + e);
    }
  }

  static String quote(String v) {
    StringBuilder s = new StringBuilder("\"");
    for (int i = 0; i < v.length(); i++) {
      char c = v.charAt(i);
      switch (c) {
        case '"' -> s.append("\\\"");
        case '\\' -> s.append("\\\\");
        case '\n' -> s.append("\\n");
        case '\r' -> s.append("\\r");
        case '\t' -> s.append("\\t");
        default -> {
          if (c < 0x20) s.append(String.format("\\u%04x", (int) c));
          else s.append(c);
        }
      }
    }
    return s.append('"').toString();
  }
}
