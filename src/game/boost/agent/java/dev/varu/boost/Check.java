package dev.varu.boost;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.jar.JarFile;
import java.util.zip.ZipEntry;

/**
 * The agent's patches tried on a client jar without starting the game:
 * prints the game version, per edited class the patches that would apply
 * (or why not), and the features the agent would claim. With
 * `--fingerprints` it prints the fingerprint lines of the jar's methods
 * that the patches check, as the built-in sets take them.
 */
public final class Check {
  private Check() {}

  public static void main(String[] args) throws IOException {
    boolean prints = args.length > 0 && args[0].equals("--fingerprints");
    if (args.length != (prints ? 2 : 1)) {
      System.err.println("usage: Check [--fingerprints] <client jar>");
      System.exit(2);
    }
    Path jar = Path.of(args[prints ? 1 : 0]);
    String look = Agent.readLook(System.getProperty("varu.boost.look", "neutral"));
    List<String> collected = prints ? Accepted.startCollecting() : null;
    String mc = Agent.versionOf(jar);
    if (!prints) System.out.println(jar + ": Minecraft " + mc);
    Map<String, List<Patch>> byClass = new LinkedHashMap<>();
    for (Patch p : Patches.all()) byClass.computeIfAbsent(p.owner, k -> new ArrayList<>()).add(p);
    Set<String> failed = new LinkedHashSet<>();
    Set<String> features = new LinkedHashSet<>();
    try (JarFile j = new JarFile(jar.toFile())) {
      for (Map.Entry<String, List<Patch>> e : byClass.entrySet()) {
        e.getValue().forEach(p -> features.add(p.feature));
        byte[] bytes = read(j, e.getKey());
        if (bytes == null) {
          if (!prints) System.out.println("no " + e.getKey().replace('/', '.'));
          e.getValue().forEach(p -> failed.add(p.feature));
          continue;
        }
        Trial t = Trial.run(e.getKey(), bytes, bytes, e.getValue(), look, null, name -> {
          try {
            return read(j, name);
          } catch (IOException ex) {
            return null;
          }
        });
        if (!prints) System.out.println(e.getKey().replace('/', '.') + ":");
        for (Trial.Outcome o : t.outcomes) {
          if (!o.applied()) failed.add(o.patch().feature);
        }
        if (!prints) t.lines.forEach(l -> System.out.println("  " + l));
      }
    }
    if (prints) {
      collected.stream().distinct().forEach(System.out::println);
      return;
    }
    List<String> claims = new ArrayList<>();
    for (String f : Patches.FEATURES) {
      if (features.contains(f) && !failed.contains(f) && !f.equals("ready")) claims.add(f);
    }
    System.out.println("would claim " + (claims.isEmpty() ? "nothing" : String.join(", ", claims)));
  }

  private static byte[] read(JarFile j, String name) throws IOException {
    ZipEntry e = j.getEntry(name + ".class");
    if (e == null) return null;
    try (InputStream in = j.getInputStream(e)) {
      return in.readAllBytes();
    }
  }
}
