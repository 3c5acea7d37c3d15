package dev.varu.boost;

import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Pattern;

/** Which mod a mixin belongs to, for the status: its display name and its jar's file name. */
final class Mods {
  private Mods() {}

  record Mod(String name, String jar) {}

  /** Package parts of well-known mods and their display names. */
  static final Map<String, String> KNOWN = new LinkedHashMap<>();

  static {
    KNOWN.put("net.puzzlemc", "Puzzle");
    KNOWN.put("com.github.dimadencep.mods.rrls", "RRLS");
    KNOWN.put("betterblockentities", "Better Block Entities");
    KNOWN.put(Mixins.STEWARD_PACKAGE, "Steward");
  }

  private static final Pattern NAME = Pattern.compile("\"name\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");

  static Mod of(String mixin, ClassLoader loader) {
    String pkg = mixin.contains(".") ? mixin.substring(0, mixin.lastIndexOf('.')) : "";
    Path jar = jarOf(mixin, loader);
    String name = null;
    String dotted = "." + pkg + ".";
    for (Map.Entry<String, String> e : KNOWN.entrySet()) {
      if (dotted.contains("." + e.getKey() + ".")) {
        name = e.getValue();
        break;
      }
    }
    if (name == null && jar != null) name = Jars.find(jar, "fabric.mod.json", NAME);
    if (name == null) name = pkg;
    return new Mod(name, jar == null ? null : jar.getFileName().toString());
  }

  private static Path jarOf(String mixin, ClassLoader loader) {
    String path = mixin.replace('.', '/') + ".class";
    return Jars.jarOf(loader == null ? ClassLoader.getSystemResource(path) : loader.getResource(path));
  }
}
