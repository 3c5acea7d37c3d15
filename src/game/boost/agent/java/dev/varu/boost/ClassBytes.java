package dev.varu.boost;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Set;

/**
 * Class files newer than the bundled ASM reads (it stops at Java 20, major
 * version 64). Such a class is handed to ASM with its version lowered to 64
 * and gets its own version back once written, but only when it holds nothing
 * ASM doesn't know: minor version 0, known constant-pool tags and known
 * attributes. Anything else is refused with a reason.
 */
final class ClassBytes {
  private ClassBytes() {}

  static final int ASM_MAJOR = 64;

  private static final Set<Integer> TAGS = Set.of(1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20);
  private static final Set<String> ATTRIBUTES = Set.of(
      "SourceFile", "InnerClasses", "EnclosingMethod", "NestHost", "NestMembers", "PermittedSubclasses",
      "Signature", "RuntimeVisibleAnnotations", "RuntimeInvisibleAnnotations", "RuntimeVisibleTypeAnnotations",
      "RuntimeInvisibleTypeAnnotations", "Deprecated", "Synthetic", "SourceDebugExtension", "Module",
      "ModuleMainClass", "ModulePackages", "BootstrapMethods", "Record", "ConstantValue", "Code", "Exceptions",
      "AnnotationDefault", "RuntimeVisibleParameterAnnotations", "RuntimeInvisibleParameterAnnotations",
      "MethodParameters", "LineNumberTable", "LocalVariableTable", "LocalVariableTypeTable", "StackMapTable");

  /** The version ASM is given and the class file's own. */
  record Prepared(byte[] bytes, int major, int minor) {}

  static int major(byte[] bytes) {
    return bytes.length < 8 ? -1 : ((bytes[6] & 0xff) << 8) | (bytes[7] & 0xff);
  }

  /** The bytes as ASM may read them, or a refusal naming what stands in the way. */
  static Prepared prepare(String name, byte[] bytes) throws Skip {
    if (bytes.length < 10 || (ByteBuffer.wrap(bytes).getInt(0)) != 0xCAFEBABE) throw new Skip(name + " isn't a class file");
    int minor = ((bytes[4] & 0xff) << 8) | (bytes[5] & 0xff);
    int major = major(bytes);
    if (major <= ASM_MAJOR) return new Prepared(bytes, major, minor);
    if (minor != 0) throw new Skip(name + " is a class file " + major + "." + minor + ", newer than the agent reads");
    try {
      scan(name, ByteBuffer.wrap(bytes), major);
    } catch (RuntimeException e) {
      throw new Skip(name + " can't be read as a class file " + major);
    }
    byte[] lowered = bytes.clone();
    lowered[6] = 0;
    lowered[7] = (byte) ASM_MAJOR;
    return new Prepared(lowered, major, minor);
  }

  /** Written bytes with the class file's own version put back. */
  static byte[] restore(byte[] written, Prepared prepared) {
    if (prepared.major() <= ASM_MAJOR) return written;
    written[6] = (byte) (prepared.major() >>> 8);
    written[7] = (byte) prepared.major();
    return written;
  }

  private static void scan(String name, ByteBuffer in, int major) throws Skip {
    in.position(8);
    int count = in.getShort() & 0xffff;
    String[] utf8 = new String[count];
    for (int i = 1; i < count; i++) {
      int tag = in.get() & 0xff;
      if (!TAGS.contains(tag)) throw new Skip(name + " (class file " + major + ") holds constant-pool tag " + tag + ", which the agent can't read");
      switch (tag) {
        case 1 -> {
          int len = in.getShort() & 0xffff;
          byte[] b = new byte[len];
          in.get(b);
          utf8[i] = new String(b, StandardCharsets.UTF_8);
        }
        case 3, 4, 9, 10, 11, 12, 17, 18 -> in.position(in.position() + 4);
        case 5, 6 -> {
          in.position(in.position() + 8);
          i++;
        }
        case 7, 8, 16, 19, 20 -> in.position(in.position() + 2);
        case 15 -> in.position(in.position() + 3);
        default -> throw new IllegalStateException();
      }
    }
    in.position(in.position() + 6);
    int interfaces = in.getShort() & 0xffff;
    in.position(in.position() + 2 * interfaces);
    for (int members = 0; members < 2; members++) {
      int n = in.getShort() & 0xffff;
      for (int k = 0; k < n; k++) {
        in.position(in.position() + 6);
        attributes(name, in, utf8, major);
      }
    }
    attributes(name, in, utf8, major);
  }

  private static void attributes(String name, ByteBuffer in, String[] utf8, int major) throws Skip {
    int n = in.getShort() & 0xffff;
    for (int k = 0; k < n; k++) {
      String attr = utf8[in.getShort() & 0xffff];
      int len = in.getInt();
      int end = in.position() + len;
      if (attr == null || !ATTRIBUTES.contains(attr)) throw new Skip(name + " (class file " + major + ") has the attribute " + attr + ", which the agent can't read");
      if (attr.equals("Code")) {
        in.position(in.position() + 4);
        int code = in.getInt();
        in.position(in.position() + code);
        int handlers = in.getShort() & 0xffff;
        in.position(in.position() + 8 * handlers);
        attributes(name, in, utf8, major);
      } else if (attr.equals("Record")) {
        int components = in.getShort() & 0xffff;
        for (int c = 0; c < components; c++) {
          in.position(in.position() + 4);
          attributes(name, in, utf8, major);
        }
      }
      if (in.position() != end) in.position(end);
    }
  }
}
