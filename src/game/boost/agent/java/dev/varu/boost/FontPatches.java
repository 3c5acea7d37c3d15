package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.Handle;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.InvokeDynamicInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.VarInsnNode;

/**
 * Fonts: the font manager loads each exact provider's glyphs once, ahead,
 * and the font set picks each code point's provider once, instead of both
 * asking every provider about every code point.
 */
final class FontPatches {
  private FontPatches() {}

  static final String MANAGER = "net/minecraft/client/gui/font/FontManager";
  static final String SET = "net/minecraft/client/gui/font/FontSet";
  static final String CONDITIONAL = "com/mojang/blaze3d/font/GlyphProvider$Conditional";
  static final String FINALIZE_DESC = "(Ljava/util/List;L" + CONDITIONAL + ";)V";
  static final String SELECT_DESC = "(Ljava/util/List;Ljava/util/Set;)Ljava/util/List;";
  static final String BY_WIDTH = "Lit/unimi/dsi/fastutil/ints/Int2ObjectMap;";

  static List<Patch> create() {
    return List.of(new Prepare(), new Select());
  }

  /** The one loop over the code points, `IntSet.forEach(lambda)`, with the lambda's captured locals. */
  record Loop(int forEach, Handle lambda, List<Integer> captured) {}

  static Loop loop(Patch patch, ClassNode target, Context context, MethodNode m, String label, String lambdaType,
                   boolean thisFirst) throws Skip {
    List<AbstractInsnNode> sites = new ArrayList<>();
    for (AbstractInsnNode insn : m.instructions) {
      if (insn instanceof MethodInsnNode call && call.name.equals("forEach")
          && call.desc.equals("(Ljava/util/function/IntConsumer;)V") && call.owner.startsWith("it/unimi/dsi/fastutil/ints/")
          && Plans.previous(insn) instanceof InvokeDynamicInsnNode indy && indy.desc.equals(lambdaType)) {
        sites.add(insn);
      }
    }
    if (sites.size() != 1) throw new Skip("the glyphs are gone through " + sites.size() + " times");
    InvokeDynamicInsnNode indy = (InvokeDynamicInsnNode) Plans.previous(sites.get(0));
    if (indy.bsmArgs.length < 2 || !(indy.bsmArgs[1] instanceof Handle lambda) || !lambda.getOwner().equals(target.name)) {
      throw new Skip(label + "'s lambda isn't a method of its class");
    }
    MethodNode body = Plans.method(target, lambda.getName(), lambda.getDesc());
    Mixins.check(target, body, label + "'s lambda", context);
    Plans.fingerprint(patch, context, lambda.getName(), lambda.getDesc(), label + "'s lambda");
    int count = Type.getArgumentTypes(indy.desc).length;
    List<Integer> captured = new ArrayList<>();
    AbstractInsnNode at = indy;
    for (int k = 0; k < count; k++) {
      at = Plans.previous(at);
      if (!(at instanceof VarInsnNode load) || load.getOpcode() != Opcodes.ALOAD) throw new Skip("the lambda captures more than locals");
      captured.add(0, load.var);
    }
    if (thisFirst && captured.get(0) != 0) throw new Skip("the lambda doesn't capture this first");
    return new Loop(m.instructions.indexOf(sites.get(0)), lambda, captured);
  }

  /** The loop's call replaced: its two operands dropped, `call` run on `loads` instead. */
  static void replaceLoop(MethodNode n, int forEach, InsnList loads, MethodInsnNode call) {
    AbstractInsnNode site = n.instructions.get(forEach);
    InsnList instead = new InsnList();
    instead.add(new InsnNode(Opcodes.POP));
    instead.add(new InsnNode(Opcodes.POP));
    instead.add(loads);
    instead.add(call);
    n.instructions.insertBefore(site, instead);
    n.instructions.remove(site);
  }

  static final class Prepare extends Patch {
    Prepare() {
      super("fonts.prepare", MANAGER, "fonts");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      String label = "finalizeProviderLoading";
      MethodNode m = Plans.checked(this, target, context, label, FINALIZE_DESC, label);
      Loop loop = loop(this, target, context, m, label, "(Ljava/util/List;)Ljava/util/function/IntConsumer;", false);
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/FontManagerCode", context),
          t -> {
            InsnList loads = new InsnList();
            loads.add(new VarInsnNode(Opcodes.ALOAD, loop.captured().get(0)));
            replaceLoop(Plans.method(t, label, FINALIZE_DESC), loop.forEach(), loads,
                new MethodInsnNode(Opcodes.INVOKESTATIC, MANAGER, "varuBoost$preload", "(Ljava/util/List;)V", false));
          });
    }
  }

  static final class Select extends Patch {
    Select() {
      super("fonts.select", SET, "fonts");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      String label = "selectProviders";
      MethodNode m = Plans.checked(this, target, context, label, SELECT_DESC, label);
      Loop loop = loop(this, target, context, m, label,
          "(L" + SET + ";Ljava/util/List;Ljava/util/Set;)Ljava/util/function/IntConsumer;", true);
      Plans.field(target, "glyphsByWidth", BY_WIDTH);
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/FontSetCode", context),
          t -> {
            InsnList loads = new InsnList();
            loads.add(new VarInsnNode(Opcodes.ALOAD, loop.captured().get(1)));
            loads.add(new VarInsnNode(Opcodes.ALOAD, loop.captured().get(2)));
            loads.add(new VarInsnNode(Opcodes.ALOAD, 0));
            loads.add(new FieldInsnNode(Opcodes.GETFIELD, SET, "glyphsByWidth", BY_WIDTH));
            replaceLoop(Plans.method(t, label, SELECT_DESC), loop.forEach(), loads,
                new MethodInsnNode(Opcodes.INVOKESTATIC, SET, "varuBoost$selectProviders",
                    "(Ljava/util/List;Ljava/util/Set;" + BY_WIDTH + ")V", false));
          });
    }
  }
}
