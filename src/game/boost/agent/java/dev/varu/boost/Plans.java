package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;

/** The checks every plan uses, each refusing with its `Skip` reason. */
final class Plans {
  private Plans() {}

  static MethodNode method(ClassNode c, String name, String desc) throws Skip {
    for (MethodNode m : c.methods) {
      if (m.name.equals(name) && m.desc.equals(desc)) return m;
    }
    throw new Skip("no method " + name + desc);
  }

  static FieldNode field(ClassNode c, String name, String desc) throws Skip {
    for (FieldNode f : c.fields) {
      if (f.name.equals(name) && f.desc.equals(desc)) return f;
    }
    throw new Skip("no field " + name + " " + desc);
  }

  /**
   * The method as the game's jar holds it must have an accepted fingerprint;
   * `label` names it in the refusal ("{label} differs ({print})").
   */
  static void fingerprint(Patch patch, Context context, String name, String desc, String label) throws Skip {
    MethodNode original = method(context.original, name, desc);
    String print = Fingerprint.of(original);
    if (!Accepted.accepts(patch, name + desc, print)) throw new Skip(label + " differs (" + print + ")");
  }

  /** The method of the class at hand, checked against the mixin rule and its fingerprint. */
  static MethodNode checked(Patch patch, ClassNode target, Context context, String name, String desc, String label)
      throws Skip {
    MethodNode m = method(target, name, desc);
    Mixins.check(target, m, label, context);
    fingerprint(patch, context, name, desc, label);
    return m;
  }

  /** The calls of `owner.name desc` in `m`; a null owner or descriptor matches any. */
  static List<AbstractInsnNode> calls(MethodNode m, String owner, String name, String desc) {
    List<AbstractInsnNode> out = new ArrayList<>();
    for (AbstractInsnNode insn : m.instructions) {
      if (insn instanceof MethodInsnNode call && (owner == null || call.owner.equals(owner)) && call.name.equals(name)
          && (desc == null || call.desc.equals(desc))) {
        out.add(insn);
      }
    }
    return out;
  }

  /** Instructions that drop a call's operands (receiver included unless static) instead of calling. */
  static InsnList popOperands(MethodInsnNode call) {
    InsnList out = new InsnList();
    Type[] args = Type.getArgumentTypes(call.desc);
    for (int i = args.length - 1; i >= 0; i--) out.add(new InsnNode(args[i].getSize() == 2 ? Opcodes.POP2 : Opcodes.POP));
    if (call.getOpcode() != Opcodes.INVOKESTATIC) out.add(new InsnNode(Opcodes.POP));
    return out;
  }

  /** The next real instruction after `insn` (labels, lines and frames skipped). */
  static AbstractInsnNode next(AbstractInsnNode insn) {
    AbstractInsnNode n = insn.getNext();
    while (n != null && n.getOpcode() < 0) n = n.getNext();
    return n;
  }

  static AbstractInsnNode previous(AbstractInsnNode insn) {
    AbstractInsnNode n = insn.getPrevious();
    while (n != null && n.getOpcode() < 0) n = n.getPrevious();
    return n;
  }

  /** Replaces the whole body of `m` with `body` (which must end in a return). */
  static void replaceBody(MethodNode m, InsnList body) {
    m.instructions.clear();
    m.tryCatchBlocks.clear();
    if (m.localVariables != null) m.localVariables.clear();
    m.instructions.add(body);
  }
}
