package dev.varu.boost;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.ProtectionDomain;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.jar.JarFile;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;

import dev.varu.tovrin.Claims;

/**
 * The agent's entry: detects the game version and the look, tries every
 * patch on the client jar's classes, claims the features that can apply and
 * patches their classes as the JVM defines them. It never stops the game:
 * anything unexpected leaves a class as it was and is recorded with its reason.
 */
public final class Agent {
  private Agent() {}

  static final String MAIN = "net/minecraft/client/main/Main";

  private static Instrumentation instrumentation;
  private static Status status;
  private static String look;
  private static Path clientJar;
  private static final Map<String, List<Patch>> byClass = new LinkedHashMap<>();
  private static final Map<String, Trial> trials = new HashMap<>();
  private static final Set<String> claimed = ConcurrentHashMap.newKeySet();
  private static final Set<String> pending = ConcurrentHashMap.newKeySet();
  private static final Set<String> seen = ConcurrentHashMap.newKeySet();
  private static volatile boolean readyApplied;

  public static void premain(String args, Instrumentation inst) {
    try {
      start(args, inst);
    } catch (Throwable t) {
      Log.error("start failed", t);
    }
  }

  private static void start(String args, Instrumentation inst) {
    long began = System.nanoTime();
    instrumentation = inst;
    Map<String, String> options = options(args);
    String command = System.getProperty("sun.java.command", "").trim();
    List<String> words = Arrays.asList(command.split("\\s+"));
    clientJar = findClientJar();
    String mc = options.get("mc");
    if (mc == null || mc.isEmpty()) mc = after(command, "--version");
    if (mc == null) mc = after(command, "--fml.mcVersion");
    if (mc == null && clientJar != null) mc = versionOf(clientJar);
    if (mc == null) mc = "";
    look = readLook(options.get("look"));
    String gameDir = after(command, "--gameDir");
    Path dir = Path.of(gameDir != null ? gameDir : System.getProperty("user.dir"));
    List<Patch> patches = Patches.forVersion(mc);
    status = new Status(agentVersion(), mc, look, patches, dir);

    if (patches.isEmpty()) {
      Log.line("Minecraft " + (mc.isEmpty() ? "version unknown" : mc) + ": nothing to patch");
      Log.noTitleScreen();
      status.write();
      return;
    }

    Set<String> off = off(System.getProperty("varu.boost.off"));
    if (!off.isEmpty()) Log.line("off: " + String.join(", ", off));
    List<Patch> tried = new ArrayList<>();
    for (Patch p : patches) {
      if (off.contains(p.feature)) status.set(p, "off", null);
      else tried.add(p);
    }

    long trialStart = System.nanoTime();
    Set<String> failed = new LinkedHashSet<>();
    if (clientJar == null) {
      for (Patch p : tried) status.set(p, "skipped", "no client jar on the class path");
      tried.forEach(p -> failed.add(p.feature));
    } else {
      for (Patch p : tried) byClass.computeIfAbsent(p.owner, k -> new ArrayList<>()).add(p);
      for (Map.Entry<String, List<Patch>> e : byClass.entrySet()) {
        byte[] bytes = classBytes(e.getKey());
        if (bytes == null) {
          for (Patch p : e.getValue()) {
            status.set(p, "skipped", "no class " + e.getKey().replace('/', '.'));
            failed.add(p.feature);
          }
          continue;
        }
        Trial t = Trial.run(e.getKey(), bytes, bytes, e.getValue(), look, null, Agent::classBytes);
        trials.put(e.getKey(), t);
        for (Trial.Outcome o : t.outcomes) {
          if (!o.applied()) {
            record(o, null);
            failed.add(o.patch().feature);
          }
        }
      }
    }
    long trialMs = (System.nanoTime() - trialStart) / 1_000_000;

    // A feature applies only as a whole.
    for (Patch p : tried) {
      if (failed.contains(p.feature) && "not tried".equals(status.entry(p).reason)) {
        status.set(p, "skipped", "another patch of " + p.feature + " doesn't apply");
      }
    }

    List<String> dropped = new ArrayList<>();
    boolean readyCan = false;
    for (String f : Patches.FEATURES) {
      boolean has = tried.stream().anyMatch(p -> p.feature.equals(f));
      if (!has) continue;
      if (failed.contains(f)) {
        dropped.add(f);
        continue;
      }
      if (f.equals("ready")) {
        readyCan = true;
        continue;
      }
      String holder = Claims.claim(f, Patches.OWNER);
      if (holder.equals(Patches.OWNER)) {
        claimed.add(f);
      } else {
        Log.line(f + " is " + holder + "'s: left to it");
        for (Patch p : tried) {
          if (p.feature.equals(f)) status.set(p, "skipped", f + " is " + holder + "'s");
        }
      }
    }
    updateClaims();
    List<String> claimedInOrder = Patches.FEATURES.stream().filter(claimed::contains).toList();
    Log.line("claimed " + (claimedInOrder.isEmpty() ? "nothing" : String.join(", ", claimedInOrder))
        + (dropped.isEmpty() ? "" : "; not " + String.join(", ", dropped) + " (their patches don't apply)"));

    String self = selfPath();
    if (self != null) {
      String libs = System.getProperty("fabric.systemLibraries");
      System.setProperty("fabric.systemLibraries", libs == null || libs.isEmpty() ? self : libs + File.pathSeparator + self);
    }

    Set<String> classes = new LinkedHashSet<>();
    for (Patch p : tried) {
      if (claimed.contains(p.feature) || (readyCan && p.feature.equals("ready"))) classes.add(p.owner);
    }
    Set<String> loaded = new LinkedHashSet<>();
    for (Class<?> c : inst.getAllLoadedClasses()) loaded.add(c.getName().replace('.', '/'));
    int ready = 0;
    for (String c : classes) {
      if (loaded.contains(c)) {
        for (Patch p : byClass.get(c)) {
          if (claimed.contains(p.feature) || p.feature.equals("ready")) {
            status.set(p, "skipped", c.replace('/', '.') + " was loaded before the agent");
            giveBack(p.feature);
          }
        }
      } else {
        pending.add(c);
        ready += wanted(c).size();
      }
    }
    if (!pending.isEmpty()) inst.addTransformer(new Transformer(), false);
    if (!words.isEmpty() && words.get(0).equals(MAIN.replace('/', '.'))) {
      for (String c : List.copyOf(pending)) {
        try {
          Class.forName(c.replace('/', '.'), false, ClassLoader.getSystemClassLoader());
        } catch (Throwable t) {
          Log.line(c.replace('/', '.') + " not defined early");
        }
      }
    }
    Log.line("Minecraft " + mc + ": " + ready + " patches ready in " + (System.nanoTime() - began) / 1_000_000
        + " ms (tried on the jar in " + trialMs + " ms)");
    status.write();
    if (!readyCan) Log.noTitleScreen();
  }

  /** The patches of a class still wanted: those of claimed features, and "ready". */
  private static List<Patch> wanted(String c) {
    List<Patch> out = new ArrayList<>();
    for (Patch p : byClass.getOrDefault(c, List.of())) {
      if (claimed.contains(p.feature) || p.feature.equals("ready") && !"off".equals(status.entry(p).state)
          && "not tried".equals(status.entry(p).reason)) {
        out.add(p);
      }
    }
    return out;
  }

  private static final class Transformer implements ClassFileTransformer {
    @Override
    public byte[] transform(ClassLoader loader, String name, Class<?> redefined, ProtectionDomain domain, byte[] bytes) {
      if (name == null || redefined != null || !pending.contains(name) || !seen.add(name)) return null;
      List<Patch> patches = wanted(name);
      byte[] out = null;
      try {
        Trial trial = trials.get(name);
        Trial t = trial != null && Arrays.equals(trial.input, bytes) && trial.patches.equals(patches) ? trial
            : Trial.run(name, bytes, jarOr(name, bytes), patches, look, loader, Agent::classBytes);
        // A feature applies only as a whole here too: when one of its patches
        // fails on the bytes at hand, the class is patched again without it.
        List<Patch> left = patches;
        while (t != null) {
          t.lines.forEach(Log::line);
          Set<String> broken = new LinkedHashSet<>();
          for (Trial.Outcome o : t.outcomes) {
            if (!o.applied()) {
              record(o, loader);
              broken.add(o.patch().feature);
            }
          }
          if (broken.isEmpty()) break;
          for (Trial.Outcome o : t.outcomes) {
            if (o.applied() && broken.contains(o.patch().feature)) {
              status.set(o.patch(), "skipped", "another patch of " + o.patch().feature + " doesn't apply");
            }
          }
          left = left.stream().filter(p -> !broken.contains(p.feature)).toList();
          t = left.isEmpty() ? null : Trial.run(name, bytes, jarOr(name, bytes), left, look, loader, Agent::classBytes);
        }
        Set<String> appliedFeatures = new LinkedHashSet<>();
        if (t != null) {
          for (Trial.Outcome o : t.outcomes) {
            record(o, loader);
            appliedFeatures.add(o.patch().feature);
            if (o.patch().feature.equals("ready")) readyApplied = true;
          }
        }
        for (Patch p : patches) {
          if (!appliedFeatures.contains(p.feature)) giveBack(p.feature);
        }
        out = t == null ? null : t.output;
        dump(name, bytes, out);
      } catch (Throwable e) {
        Log.line(name.replace('/', '.') + " left as it was");
        for (Patch p : patches) status.set(p, "skipped", "error: " + e);
        out = null;
      } finally {
        pending.remove(name);
        if (pending.isEmpty()) {
          instrumentation.removeTransformer(this);
          Log.line("every patched class is defined: no longer watching classes");
        }
        status.write();
        if (!readyApplied && name.equals(readyOwner())) Log.noTitleScreen();
      }
      return out;
    }
  }

  private static String readyOwner() {
    for (Map.Entry<String, List<Patch>> e : byClass.entrySet()) {
      for (Patch p : e.getValue()) {
        if (p.feature.equals("ready")) return e.getKey();
      }
    }
    return null;
  }

  private static byte[] jarOr(String name, byte[] fallback) {
    byte[] b = classBytes(name);
    return b == null ? fallback : b;
  }

  private static void record(Trial.Outcome o, ClassLoader loader) {
    if (o.applied()) {
      status.set(o.patch(), "applied", null);
    } else if (o.mixin() != null) {
      Mods.Mod mod = Mods.of(o.mixin(), loader);
      status.skipped(o.patch(), o.reason(), o.mixin(), mod.name(), mod.jar());
    } else {
      status.set(o.patch(), "skipped", o.reason());
    }
  }

  private static void giveBack(String feature) {
    if (feature.equals("ready") || !claimed.remove(feature)) return;
    Claims.release(feature, Patches.OWNER);
    Log.line("gave back " + feature + ": none of its patches applied");
    updateClaims();
  }

  private static void updateClaims() {
    status.setClaims(Patches.FEATURES.stream().filter(claimed::contains).toList());
  }

  private static void dump(String name, byte[] in, byte[] out) {
    String folder = System.getProperty("varu.boost.dump");
    if (folder == null || folder.isEmpty() || out == null) return;
    try {
      Path dir = Path.of(folder);
      Files.createDirectories(dir);
      String base = name.replace('/', '.');
      Files.write(dir.resolve(base + ".in.class"), in);
      Files.write(dir.resolve(base + ".out.class"), out);
    } catch (IOException | RuntimeException e) {
      Log.error("can't dump " + name.replace('/', '.'), e);
    }
  }

  static Map<String, String> options(String args) {
    Map<String, String> out = new HashMap<>();
    if (args == null) return out;
    for (String pair : args.split(",")) {
      int eq = pair.indexOf('=');
      if (eq > 0) out.put(pair.substring(0, eq).trim(), pair.substring(eq + 1).trim());
    }
    return out;
  }

  static String readLook(String text) {
    if (text == null) return "neutral";
    String l = text.toLowerCase(Locale.ROOT);
    if (l.equals("varu") || l.equals("neutral")) return l;
    Log.line("unknown look " + text + ": neutral");
    return "neutral";
  }

  /** The known features named in a comma-separated list, in feature order. */
  static Set<String> off(String list) {
    Set<String> named = new LinkedHashSet<>();
    if (list != null) {
      for (String s : list.split(",")) named.add(s.trim());
    }
    Set<String> out = new LinkedHashSet<>();
    for (String f : Patches.FEATURES) {
      if (named.contains(f)) out.add(f);
    }
    return out;
  }

  /**
   * The value after `key` in the command line, which the JVM gives with its
   * words joined by spaces: everything up to the next " --" option, so a
   * folder with spaces in its name stays whole.
   */
  static String after(String command, String key) {
    String padded = " " + command + " ";
    int at = padded.indexOf(" " + key + " ");
    if (at < 0) return null;
    int start = at + key.length() + 2;
    int end = padded.indexOf(" --", start);
    String value = padded.substring(start, end < 0 ? padded.length() : end).trim();
    return value.isEmpty() ? null : value;
  }

  private static Path findClientJar() {
    return Jars.jarOf(ClassLoader.getSystemResource(MAIN + ".class"));
  }

  private static final Map<String, byte[]> jarCache = new ConcurrentHashMap<>();

  /** A class's bytes as the client jar holds them, or null. */
  static byte[] classBytes(String name) {
    if (clientJar == null) return null;
    return jarCache.computeIfAbsent(name, n -> {
      try (JarFile jar = new JarFile(clientJar.toFile())) {
        ZipEntry e = jar.getEntry(n + ".class");
        if (e == null) return null;
        try (InputStream in = jar.getInputStream(e)) {
          return in.readAllBytes();
        }
      } catch (IOException ex) {
        return null;
      }
    });
  }

  private static final Pattern ID = Pattern.compile("\"id\"\\s*:\\s*\"([^\"]*)\"");

  static String versionOf(Path jar) {
    return Jars.find(jar, "version.json", ID);
  }

  private static String selfPath() {
    try {
      return Path.of(Agent.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    } catch (Exception e) {
      return null;
    }
  }

  private static String agentVersion() {
    String self = selfPath();
    if (self == null) return "";
    try (JarFile j = new JarFile(self)) {
      String v = j.getManifest() == null ? null : j.getManifest().getMainAttributes().getValue("Varu-Boost-Sources");
      return v == null ? "" : v.substring(0, Math.min(12, v.length()));
    } catch (IOException e) {
      return "";
    }
  }
}
