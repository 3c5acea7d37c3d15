import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.time.LocalDateTime;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.commons.ClassRemapper;
import org.objectweb.asm.commons.Remapper;

/**
 * Packs the Boost agent's jar: the agent's compiled classes and ASM's classes,
 * both with ASM moved under the agent's own package, the manifest and the
 * licence text. Entries are written in name order with one fixed time, so the
 * same inputs always give the same bytes. Optionally also writes the jar as a
 * C++ source that defines its bytes.
 *
 * Arguments: out.jar classes-dir package-prefix sources-dir license premain-class
 *            relocated-prefix asm.jar... [--cpp out.cpp symbol]
 */
public final class PackJar {
  private static final LocalDateTime FIXED_TIME = LocalDateTime.of(2020, 1, 1, 0, 0);

  public static void main(String[] args) throws Exception {
    List<String> rest = new ArrayList<>(List.of(args));
    String cpp = null;
    String symbol = null;
    int at = rest.indexOf("--cpp");
    if (at >= 0) {
      cpp = rest.get(at + 1);
      symbol = rest.get(at + 2);
      rest.subList(at, at + 3).clear();
    }
    Path out = Path.of(rest.get(0));
    Path classes = Path.of(rest.get(1));
    String keep = rest.get(2);
    Path sources = Path.of(rest.get(3));
    Path license = Path.of(rest.get(4));
    String premain = rest.get(5);
    String relocated = rest.get(6);
    List<String> asmJars = rest.subList(7, rest.size());

    Remapper remapper = new Remapper() {
      @Override
      public String map(String name) {
        return name.startsWith("org/objectweb/asm/") ? relocated + name.substring("org/objectweb/".length()) : name;
      }
    };

    Map<String, byte[]> entries = new TreeMap<>();
    try (Stream<Path> walk = Files.walk(classes)) {
      for (Path p : (Iterable<Path>) walk.sorted()::iterator) {
        String name = classes.relativize(p).toString().replace('\\', '/');
        if (!Files.isRegularFile(p) || !name.startsWith(keep) || !name.endsWith(".class")) continue;
        entries.put(name, relocate(Files.readAllBytes(p), remapper));
      }
    }
    for (String jar : asmJars) {
      try (ZipFile zip = new ZipFile(jar)) {
        for (ZipEntry e : java.util.Collections.list(zip.entries())) {
          String name = e.getName();
          if (!name.endsWith(".class") || !name.startsWith("org/objectweb/asm/")) continue;
          try (InputStream in = zip.getInputStream(e)) {
            entries.put(remapper.map(name.substring(0, name.length() - 6)) + ".class", relocate(in.readAllBytes(), remapper));
          }
        }
      }
    }
    entries.put("LICENSE_tovrin", Files.readAllBytes(license));
    String manifest = "Manifest-Version: 1.0\r\n"
        + "Premain-Class: " + premain + "\r\n"
        + "Can-Redefine-Classes: false\r\n"
        + "Can-Retransform-Classes: false\r\n"
        + "Varu-Boost-Sources: " + sourcesDigest(sources) + "\r\n\r\n";

    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    try (ZipOutputStream zip = new ZipOutputStream(bytes)) {
      put(zip, "META-INF/", null);
      put(zip, "META-INF/MANIFEST.MF", manifest.getBytes(StandardCharsets.UTF_8));
      for (Map.Entry<String, byte[]> e : entries.entrySet()) put(zip, e.getKey(), e.getValue());
    }
    byte[] jar = bytes.toByteArray();
    Files.createDirectories(out.toAbsolutePath().getParent());
    Files.write(out, jar);
    if (cpp != null) writeCpp(Path.of(cpp), symbol, jar);
  }

  private static byte[] relocate(byte[] in, Remapper remapper) {
    ClassReader reader = new ClassReader(in);
    ClassWriter writer = new ClassWriter(0);
    reader.accept(new ClassRemapper(writer, remapper), 0);
    return writer.toByteArray();
  }

  private static void put(ZipOutputStream zip, String name, byte[] data) throws IOException {
    ZipEntry e = new ZipEntry(name);
    e.setTimeLocal(FIXED_TIME);
    zip.putNextEntry(e);
    if (data != null) zip.write(data);
    zip.closeEntry();
  }

  /** SHA-256 over every source file: its path below the root, a NUL, its bytes, a NUL; paths in order. */
  private static String sourcesDigest(Path root) throws Exception {
    MessageDigest sha = MessageDigest.getInstance("SHA-256");
    List<String> names = new ArrayList<>();
    try (Stream<Path> walk = Files.walk(root)) {
      walk.filter(Files::isRegularFile).forEach(p -> names.add(root.relativize(p).toString().replace('\\', '/')));
    }
    names.sort(null);
    for (String n : names) {
      sha.update(n.getBytes(StandardCharsets.UTF_8));
      sha.update((byte) 0);
      sha.update(Files.readAllBytes(root.resolve(n)));
      sha.update((byte) 0);
    }
    return HexFormat.of().formatHex(sha.digest());
  }

  private static void writeCpp(Path path, String symbol, byte[] jar) throws IOException {
    StringBuilder s = new StringBuilder(jar.length * 5 + 256);
    s.append("// Generated by the build: the Boost agent's jar.\n#include <cstddef>\n\n");
    s.append("extern const unsigned char ").append(symbol).append("[];\n");
    s.append("extern const std::size_t ").append(symbol).append("_size;\n");
    s.append("const unsigned char ").append(symbol).append("[] = {");
    for (int i = 0; i < jar.length; i++) {
      if (i % 24 == 0) s.append('\n');
      s.append(jar[i] & 0xff).append(',');
    }
    s.append("\n};\nconst std::size_t ").append(symbol).append("_size = ").append(jar.length).append(";\n");
    byte[] text = s.toString().getBytes(StandardCharsets.UTF_8);
    if (Files.exists(path) && java.util.Arrays.equals(Files.readAllBytes(path), text)) return;
    try (OutputStream o = Files.newOutputStream(path)) {
      o.write(text);
    }
  }
}
