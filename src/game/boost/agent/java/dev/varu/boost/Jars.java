package dev.varu.boost;

import java.io.InputStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.jar.JarFile;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;

/** Small jar look-ups: the jar a class resource comes from, and one value out of a JSON entry. */
final class Jars {
  private Jars() {}

  /** The plain jar file behind a "jar:file:…!/…" resource URL, or null. */
  static Path jarOf(URL url) {
    try {
      if (url == null || !url.getProtocol().equals("jar")) return null;
      String file = url.getPath();
      int bang = file.indexOf("!/");
      if (bang < 0 || !file.startsWith("file:")) return null;
      Path p = Path.of(new URL(file.substring(0, bang)).toURI());
      return Files.isRegularFile(p) ? p : null;
    } catch (Exception e) {
      return null;
    }
  }

  /** The first group of `pattern` in the jar's text entry, or null. */
  static String find(Path jar, String entry, Pattern pattern) {
    try (JarFile j = new JarFile(jar.toFile())) {
      ZipEntry e = j.getEntry(entry);
      if (e == null) return null;
      try (InputStream in = j.getInputStream(e)) {
        Matcher m = pattern.matcher(new String(in.readAllBytes(), StandardCharsets.UTF_8));
        return m.find() ? m.group(1) : null;
      }
    } catch (Exception e) {
      return null;
    }
  }
}
