package dev.varu.boost;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.AnnotationNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;

/**
 * The mixin rule: a method counts as changed by a mod when it, or a method of
 * its class that it calls, carries Mixin's merge marker, or when it calls into
 * the Mixin or MixinExtras libraries. Mixins of the Steward plugin leave the
 * method to Boost.
 */
final class Mixins {
  private Mixins() {}

  static final String MERGED = "Lorg/spongepowered/asm/mixin/transformer/meta/MixinMerged;";
  static final String STEWARD_PACKAGE = "dev.varu.steward";

  static void check(ClassNode owner, MethodNode method, String label, Context context) throws Skip {
    Set<String> mixins = new LinkedHashSet<>();
    boolean library = false;
    collect(method, mixins);
    for (AbstractInsnNode insn : method.instructions) {
      String target = null;
      if (insn instanceof MethodInsnNode call) {
        target = call.owner;
        if (call.owner.equals(owner.name)) {
          for (MethodNode m : owner.methods) {
            if (m.name.equals(call.name) && m.desc.equals(call.desc)) collect(m, mixins);
          }
        }
      } else if (insn instanceof FieldInsnNode f) {
        target = f.owner;
      }
      if (target != null && (target.contains("org/spongepowered/") || target.contains("com/llamalad7/mixinextras/"))) {
        library = true;
      }
    }
    if (mixins.isEmpty() && !library) return;
    List<String> foreign = new ArrayList<>();
    for (String m : mixins) {
      if (!m.startsWith(STEWARD_PACKAGE + ".")) foreign.add(m);
    }
    if (foreign.isEmpty() && !library) {
      context.notes.add("over " + String.join(", ", mixins) + ", which leaves it to Boost");
      return;
    }
    String mixin = foreign.isEmpty() ? null : foreign.get(0);
    throw new Skip(label + " is changed by " + (mixin == null ? "a mod" : mixin), mixin);
  }

  private static void collect(MethodNode m, Set<String> out) {
    for (List<AnnotationNode> list : List.of(nonNull(m.visibleAnnotations), nonNull(m.invisibleAnnotations))) {
      for (AnnotationNode a : list) {
        if (!a.desc.equals(MERGED) || a.values == null) continue;
        for (int i = 0; i + 1 < a.values.size(); i += 2) {
          if ("mixin".equals(a.values.get(i)) && a.values.get(i + 1) instanceof String s) out.add(s);
        }
      }
    }
  }

  private static List<AnnotationNode> nonNull(List<AnnotationNode> l) {
    return l == null ? List.of() : l;
  }
}
