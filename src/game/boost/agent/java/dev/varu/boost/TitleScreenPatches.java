package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;

/** The title screen: no fade-in, and the "title screen at" line the launcher waits for. */
final class TitleScreenPatches {
  private TitleScreenPatches() {}

  static final String OWNER = "net/minecraft/client/gui/screens/TitleScreen";
  static final String CONSTRUCTOR_DESC = "(ZLnet/minecraft/client/gui/components/LogoRenderer;)V";
  static final String EXTRACT_DESC = "(L" + LoadingOverlayPatches.GRAPHICS + ";IIF)V";
  static final String TEMPLATE = "dev/varu/boost/code/TitleScreenCode";

  static List<Patch> create() {
    return List.of(new NoFade(), new Ready());
  }

  static final class NoFade extends Patch {
    NoFade() {
      super("title-fade.none", OWNER, "title-fade");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode m = Plans.checked(this, target, context, "<init>", CONSTRUCTOR_DESC, "the constructor");
      List<Integer> loads = new ArrayList<>();
      for (AbstractInsnNode insn : m.instructions) {
        if (insn instanceof FieldInsnNode f && f.getOpcode() == Opcodes.PUTFIELD && f.owner.equals(OWNER)
            && f.name.equals("fading") && f.desc.equals("Z")) {
          AbstractInsnNode value = Plans.previous(insn);
          if (value != null && value.getOpcode() == Opcodes.ILOAD) loads.add(m.instructions.indexOf(value));
        }
      }
      if (loads.size() != 1) throw new Skip("fading is set " + loads.size() + " times");
      int at = loads.get(0);
      return List.of(t -> {
        MethodNode n = Plans.method(t, "<init>", CONSTRUCTOR_DESC);
        n.instructions.set(n.instructions.get(at), new InsnNode(Opcodes.ICONST_0));
      });
    }
  }

  static final class Ready extends Patch {
    Ready() {
      super("title-screen.ready", OWNER, "ready");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      Plans.checked(this, target, context, "extractRenderState", EXTRACT_DESC, "extractRenderState");
      return List.of(
          t -> Templates.copy(t, TEMPLATE, context),
          t -> {
            MethodNode n = Plans.method(t, "extractRenderState", EXTRACT_DESC);
            n.instructions.insert(new MethodInsnNode(Opcodes.INVOKESTATIC, OWNER, "varuBoost$extracted", "()V", false));
          });
    }
  }
}
