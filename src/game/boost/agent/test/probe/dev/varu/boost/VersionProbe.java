package dev.varu.boost;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.jar.JarFile;

/**
 * Runs the title screen's patches on class-file bytes whose version is
 * raised to what newer JVMs write, and on bytes that hold something the
 * agent can't read. Prints one line per case: the version written back and
 * each patch's outcome.
 */
public final class VersionProbe {
  public static void main(String[] args) throws Exception {
    byte[] bytes;
    try (JarFile jar = new JarFile(args[0]); InputStream in = jar.getInputStream(jar.getEntry(TitleScreenPatches.OWNER + ".class"))) {
      bytes = in.readAllBytes();
    }
    List<Patch> patches = TitleScreenPatches.create();
    run("major65", withVersion(bytes, 65, 0), patches);
    run("major69", withVersion(bytes, 69, 0), patches);
    run("minor1", withVersion(bytes, 69, 1), patches);
    byte[] tag = withVersion(bytes, 65, 0);
    tag[10] = 21;
    run("tag21", tag, patches);
    run("attribute", renamed(withVersion(bytes, 65, 0), "SourceFile", "SourceFilx"), patches);
  }

  private static void run(String name, byte[] in, List<Patch> patches) {
    Trial t = Trial.run(TitleScreenPatches.OWNER, in, in, patches, "neutral", null, n -> null);
    StringBuilder s = new StringBuilder(name).append(": ");
    s.append(t.output == null ? "unchanged" : "written " + ClassBytes.major(t.output) + "." + (((t.output[4] & 0xff) << 8) | (t.output[5] & 0xff)));
    for (Trial.Outcome o : t.outcomes) s.append(" | ").append(o.patch().id).append(' ').append(o.applied() ? "applied" : o.reason());
    System.out.println(s);
  }

  private static byte[] withVersion(byte[] bytes, int major, int minor) {
    byte[] out = bytes.clone();
    out[4] = (byte) (minor >>> 8);
    out[5] = (byte) minor;
    out[6] = (byte) (major >>> 8);
    out[7] = (byte) major;
    return out;
  }

  private static byte[] renamed(byte[] bytes, String from, String to) {
    byte[] f = from.getBytes(StandardCharsets.UTF_8);
    byte[] out = bytes.clone();
    for (int i = 0; i + f.length <= out.length; i++) {
      boolean match = true;
      for (int k = 0; k < f.length && match; k++) match = out[i + k] == f[k];
      if (match) {
        System.arraycopy(to.getBytes(StandardCharsets.UTF_8), 0, out, i, f.length);
        return out;
      }
    }
    throw new IllegalStateException("no " + from);
  }
}
