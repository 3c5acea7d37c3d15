package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.JumpInsnNode;
import org.objectweb.asm.tree.LdcInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.VarInsnNode;

/** The loading screen: it closes as its fade-out starts, has no minimum time, and draws the chosen look. */
final class LoadingOverlayPatches {
  private LoadingOverlayPatches() {}

  static final String OWNER = "net/minecraft/client/gui/screens/LoadingOverlay";
  static final String GRAPHICS = "net/minecraft/client/gui/GuiGraphicsExtractor";
  static final String OVERLAY = "net/minecraft/client/gui/screens/Overlay";
  static final String EXTRACT = "extractRenderState";
  static final String EXTRACT_DESC = "(L" + GRAPHICS + ";IIF)V";
  static final String BAR = "extractProgressBar";
  static final String BAR_DESC = "(L" + GRAPHICS + ";IIIIF)V";
  static final String TEMPLATE = "dev/varu/boost/code/LoadingOverlayCode";
  /** The studio logo is drawn in two halves. */
  static final int LOGO_BLITS = 2;

  static List<Patch> create() {
    return List.of(new CloseAtOnce(), new NoMinimumTime(), new Look());
  }

  static final class CloseAtOnce extends Patch {
    CloseAtOnce() {
      super("loading-screen.close-at-once", OWNER, "loading-screen");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode m = Plans.checked(this, target, context, EXTRACT, EXTRACT_DESC, EXTRACT);
      List<AbstractInsnNode> sites = new ArrayList<>();
      for (AbstractInsnNode insn : m.instructions) {
        if (!isTwo(insn)) continue;
        AbstractInsnNode cmp = Plans.next(insn);
        if (cmp == null || (cmp.getOpcode() != Opcodes.FCMPL && cmp.getOpcode() != Opcodes.FCMPG)) continue;
        AbstractInsnNode branch = Plans.next(cmp);
        if (!(branch instanceof JumpInsnNode jump) || branch.getOpcode() != Opcodes.IFLT) continue;
        if (removesOverlay(jump)) sites.add(insn);
      }
      if (sites.size() != 1) throw new Skip("the closing after the fade-out is found " + sites.size() + " times");
      int index = m.instructions.indexOf(sites.get(0));
      return List.of(t -> {
        MethodNode n = Plans.method(t, EXTRACT, EXTRACT_DESC);
        n.instructions.set(n.instructions.get(index), new InsnNode(Opcodes.FCONST_0));
      });
    }

    private static boolean isTwo(AbstractInsnNode insn) {
      return insn.getOpcode() == Opcodes.FCONST_2
          || insn instanceof LdcInsnNode c && c.cst instanceof Float f && f == 2.0f;
    }

    /** Whether the code the branch skips removes the overlay through setOverlay(Overlay). */
    private static boolean removesOverlay(JumpInsnNode jump) {
      for (AbstractInsnNode n = jump.getNext(); n != null && n != jump.label; n = n.getNext()) {
        if (n instanceof MethodInsnNode call && call.name.equals("setOverlay") && call.desc.equals("(L" + OVERLAY + ";)V")) {
          return true;
        }
      }
      return false;
    }
  }

  static final class NoMinimumTime extends Patch {
    NoMinimumTime() {
      super("loading-screen.no-minimum-time", OWNER, "loading-screen");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode m = Plans.checked(this, target, context, "isReadyToFadeOut", "()Z", "isReadyToFadeOut");
      List<Integer> sites = new ArrayList<>();
      for (AbstractInsnNode insn : m.instructions) {
        if (insn instanceof LdcInsnNode c && c.cst instanceof Long l && l == 1000L) sites.add(m.instructions.indexOf(insn));
      }
      if (sites.isEmpty()) throw new Skip("isReadyToFadeOut has no 1000 ms");
      return List.of(t -> {
        MethodNode n = Plans.method(t, "isReadyToFadeOut", "()Z");
        List<AbstractInsnNode> at = new ArrayList<>();
        for (int i : sites) at.add(n.instructions.get(i));
        for (AbstractInsnNode insn : at) n.instructions.set(insn, new InsnNode(Opcodes.LCONST_0));
      });
    }
  }

  static final class Look extends Patch {
    Look() {
      super("loading-screen.look", OWNER, "loading-screen");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode extract = Plans.checked(this, target, context, EXTRACT, EXTRACT_DESC, EXTRACT);
      List<AbstractInsnNode> blits = new ArrayList<>();
      int logos = 0;
      for (AbstractInsnNode insn : extract.instructions) {
        if (insn instanceof MethodInsnNode call && call.owner.equals(GRAPHICS) && call.name.equals("blit")) blits.add(insn);
        if (insn instanceof FieldInsnNode f && f.getOpcode() == Opcodes.GETSTATIC && f.owner.equals(OWNER)
            && f.name.equals("MOJANG_STUDIOS_LOGO_LOCATION")) {
          logos++;
        }
      }
      if (blits.size() != LOGO_BLITS || logos != LOGO_BLITS) {
        throw new Skip("the logo is drawn differently (" + blits.size() + " blits, " + logos + " logo textures)");
      }
      MethodNode bar = Plans.checked(this, target, context, BAR, BAR_DESC, BAR);
      if ((bar.access & Opcodes.ACC_STATIC) != 0) throw new Skip("extractProgressBar is static");
      Plans.field(target, "currentProgress", "F");
      if (context.varuLook()) {
        Plans.field(target, "fadeIn", "Z");
        Plans.field(target, "fadeInStart", "J");
      }
      MethodNode background = null;
      int reads = 0;
      int readIndex = -1;
      for (MethodNode m : target.methods) {
        for (AbstractInsnNode insn : m.instructions) {
          if (insn instanceof FieldInsnNode f && f.getOpcode() == Opcodes.GETSTATIC && f.owner.equals(OWNER)
              && f.name.equals("LOGO_BACKGROUND_COLOR")) {
            reads++;
            background = m;
            readIndex = m.instructions.indexOf(insn);
          }
        }
      }
      if (reads != 1 || !callsDarkBackground(background) || !((FieldInsnNode) background.instructions.get(readIndex)).desc.equals("I")) {
        throw new Skip("the background color is chosen differently (" + reads + " reads)");
      }
      if (context.varuLook()) context.notes.add("varu");
      List<Integer> blitIndexes = new ArrayList<>();
      for (AbstractInsnNode b : blits) blitIndexes.add(extract.instructions.indexOf(b));
      String backgroundName = background.name;
      String backgroundDesc = background.desc;
      int read = readIndex;
      String helper = context.varuLook() ? "varuBoost$extractVaruLook" : "varuBoost$extractThinBar";
      return List.of(
          t -> {
            MethodNode n = Plans.method(t, EXTRACT, EXTRACT_DESC);
            List<AbstractInsnNode> at = new ArrayList<>();
            for (int i : blitIndexes) at.add(n.instructions.get(i));
            for (AbstractInsnNode insn : at) {
              n.instructions.insertBefore(insn, Plans.popOperands((MethodInsnNode) insn));
              n.instructions.remove(insn);
            }
          },
          t -> Templates.copy(t, TEMPLATE, context),
          t -> {
            MethodNode n = Plans.method(t, BAR, BAR_DESC);
            InsnList body = new InsnList();
            body.add(new VarInsnNode(Opcodes.ALOAD, 0));
            body.add(new VarInsnNode(Opcodes.ALOAD, 1));
            body.add(new VarInsnNode(Opcodes.FLOAD, 6));
            body.add(new MethodInsnNode(Opcodes.INVOKESTATIC, OWNER, helper, "(L" + OWNER + ";L" + GRAPHICS + ";F)V", false));
            body.add(new InsnNode(Opcodes.RETURN));
            Plans.replaceBody(n, body);
          },
          t -> {
            MethodNode n = Plans.method(t, backgroundName, backgroundDesc);
            n.instructions.set(n.instructions.get(read), new LdcInsnNode(0xFF0B0C10));
          });
    }

    private static boolean callsDarkBackground(MethodNode m) {
      if (m == null) return false;
      for (AbstractInsnNode insn : m.instructions) {
        if (insn instanceof MethodInsnNode call && call.name.equals("darkMojangStudiosBackground")) return true;
      }
      return false;
    }
  }
}
