package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.tree.ClassNode;

/**
 * The patches of one class applied to its bytes: each patch in turn on a
 * fresh read of the bytes so far, so a refused or failing patch leaves
 * nothing behind. The result holds the new bytes (none when no patch
 * applied), the log lines and one outcome per patch.
 */
final class Trial {
  record Outcome(Patch patch, boolean applied, String reason, String mixin) {}

  final String className;
  final byte[] input;
  final List<Patch> patches;
  byte[] output;
  final List<String> lines = new ArrayList<>();
  final List<Outcome> outcomes = new ArrayList<>();

  private Trial(String className, byte[] input, List<Patch> patches) {
    this.className = className;
    this.input = input;
    this.patches = List.copyOf(patches);
  }

  Outcome outcome(Patch p) {
    for (Outcome o : outcomes) {
      if (o.patch() == p) return o;
    }
    return null;
  }

  /**
   * Applies `patches` to `bytes`. `jarBytes` is the class as the game's jar
   * holds it (the fingerprints are taken there); `jar` looks up other classes.
   */
  static Trial run(String className, byte[] bytes, byte[] jarBytes, List<Patch> patches, String look, ClassLoader loader,
                   Function<String, byte[]> jar) {
    Trial t = new Trial(className, bytes, patches);
    ClassBytes.Prepared prepared;
    ClassNode original;
    try {
      prepared = ClassBytes.prepare(className, bytes);
      original = read(ClassBytes.prepare(className, jarBytes).bytes());
    } catch (Skip s) {
      for (Patch p : patches) t.refused(p, s);
      return t;
    }
    byte[] current = prepared.bytes();
    boolean any = false;
    for (Patch p : patches) {
      Context context = new Context(original, look, loader, jar);
      try {
        ClassNode node = read(current);
        for (Edit e : p.plan(node, context)) e.apply(node);
        current = write(node, context);
        any = true;
        t.outcomes.add(new Outcome(p, true, null, null));
        t.lines.add("applied " + p.id + (context.notes.isEmpty() ? "" : " (" + String.join("; ", context.notes) + ")"));
      } catch (Skip s) {
        t.refused(p, s);
      } catch (Throwable e) {
        t.refused(p, new Skip("error: " + e));
      }
    }
    if (any) t.output = ClassBytes.restore(current, prepared);
    return t;
  }

  private void refused(Patch p, Skip s) {
    outcomes.add(new Outcome(p, false, s.reason, s.mixin));
    lines.add("skipped " + p.id + ": " + s.reason);
  }

  static ClassNode read(byte[] bytes) {
    ClassNode node = new ClassNode();
    new ClassReader(bytes).accept(node, ClassReader.SKIP_FRAMES);
    return node;
  }

  private static byte[] write(ClassNode node, Context context) {
    ClassWriter w = new ClassWriter(ClassWriter.COMPUTE_FRAMES | ClassWriter.COMPUTE_MAXS) {
      @Override
      protected String getCommonSuperClass(String a, String b) {
        return common(a, b, context);
      }
    };
    node.accept(w);
    return w.toByteArray();
  }

  /** The nearest shared superclass of two classes, from the class files alone. */
  private static String common(String a, String b, Context context) {
    List<String> chain = new ArrayList<>();
    for (String c = a; c != null; c = superOf(c, context)) chain.add(c);
    for (String c = b; c != null; c = superOf(c, context)) {
      if (chain.contains(c)) {
        ClassNode node = context.lookup(c);
        return node != null && (node.access & org.objectweb.asm.Opcodes.ACC_INTERFACE) != 0 ? "java/lang/Object" : c;
      }
    }
    return "java/lang/Object";
  }

  private static String superOf(String name, Context context) {
    if (name.equals("java/lang/Object")) return null;
    ClassNode node = context.lookup(name);
    return node == null ? "java/lang/Object" : node.superName;
  }
}
