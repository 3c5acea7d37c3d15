package dev.varu.boost;

import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.zip.CRC32;

import org.objectweb.asm.Handle;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.IincInsnNode;
import org.objectweb.asm.tree.IntInsnNode;
import org.objectweb.asm.tree.InvokeDynamicInsnNode;
import org.objectweb.asm.tree.JumpInsnNode;
import org.objectweb.asm.tree.LabelNode;
import org.objectweb.asm.tree.LdcInsnNode;
import org.objectweb.asm.tree.LookupSwitchInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.MultiANewArrayInsnNode;
import org.objectweb.asm.tree.TableSwitchInsnNode;
import org.objectweb.asm.tree.TypeInsnNode;

/**
 * A method's code fingerprint: 8 lowercase hex digits, the CRC-32 of one line
 * per instruction (labels, line numbers and frames don't count) and a last
 * line with the number of try-catch blocks. Local variable numbers and line
 * numbers stay out, so a recompiled but unchanged method keeps its print.
 */
final class Fingerprint {
  private Fingerprint() {}

  static String of(MethodNode method) {
    return String.format("%08x", crc(text(method)));
  }

  static String text(MethodNode method) {
    Map<LabelNode, Integer> targets = new HashMap<>();
    int index = 0;
    for (AbstractInsnNode insn = method.instructions.getFirst(); insn != null; insn = insn.getNext()) {
      if (insn instanceof LabelNode label) targets.put(label, index);
      else if (insn.getOpcode() >= 0) index++;
    }
    StringBuilder out = new StringBuilder();
    for (AbstractInsnNode insn = method.instructions.getFirst(); insn != null; insn = insn.getNext()) {
      if (insn.getOpcode() < 0) continue;
      out.append(insn.getOpcode());
      if (insn instanceof MethodInsnNode m) {
        out.append(' ').append(m.owner).append('.').append(m.name).append(m.desc);
      } else if (insn instanceof FieldInsnNode f) {
        out.append(' ').append(f.owner).append('.').append(f.name).append(f.desc);
      } else if (insn instanceof TypeInsnNode t) {
        out.append(' ').append(t.desc);
      } else if (insn instanceof MultiANewArrayInsnNode t) {
        out.append(' ').append(t.desc).append(' ').append(t.dims);
      } else if (insn instanceof LdcInsnNode c) {
        out.append(' ').append(c.cst.getClass().getSimpleName()).append(' ').append(c.cst);
      } else if (insn instanceof IntInsnNode c) {
        out.append(" int ").append(c.operand);
      } else if (insn instanceof IincInsnNode i) {
        out.append(' ').append(i.var).append(' ').append(i.incr);
      } else if (insn instanceof JumpInsnNode j) {
        out.append(" @").append(targets.get(j.label));
      } else if (insn instanceof TableSwitchInsnNode s) {
        out.append(' ').append(s.min).append(' ').append(s.max).append(" @").append(targets.get(s.dflt));
        for (LabelNode l : s.labels) out.append(" @").append(targets.get(l));
      } else if (insn instanceof LookupSwitchInsnNode s) {
        out.append(" @").append(targets.get(s.dflt));
        for (int k = 0; k < s.keys.size(); k++) out.append(' ').append(s.keys.get(k)).append(" @").append(targets.get(s.labels.get(k)));
      } else if (insn instanceof InvokeDynamicInsnNode d) {
        out.append(' ').append(d.name).append(d.desc);
        for (Object arg : d.bsmArgs) {
          if (arg instanceof Handle h) out.append(' ').append(h.getTag()).append(' ').append(h.getOwner()).append('.').append(h.getName()).append(h.getDesc());
        }
      }
      out.append('\n');
    }
    out.append("try ").append(method.tryCatchBlocks == null ? 0 : method.tryCatchBlocks.size());
    return out.toString();
  }

  private static long crc(String text) {
    CRC32 crc = new CRC32();
    crc.update(text.getBytes(StandardCharsets.UTF_8));
    return crc.getValue();
  }
}
