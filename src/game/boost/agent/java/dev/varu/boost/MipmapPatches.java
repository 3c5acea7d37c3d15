package dev.varu.boost;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

import org.objectweb.asm.Handle;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.InvokeDynamicInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.VarInsnNode;

/**
 * Mipmaps: the generator makes its levels through lookup tables instead of
 * working out the sRGB transfer function per channel and pixel, and the
 * sprites' mip levels are raised in parallel.
 */
final class MipmapPatches {
  private MipmapPatches() {}

  static final String GENERATOR = "net/minecraft/client/renderer/texture/MipmapGenerator";
  static final String LOADER = "net/minecraft/client/renderer/texture/SpriteLoader";
  static final String IMAGE = "com/mojang/blaze3d/platform/NativeImage";
  static final String GENERATE = "generateMipLevels";
  static final String GENERATE_DESC = "(Lnet/minecraft/resources/Identifier;[L" + IMAGE
      + ";ILnet/minecraft/client/renderer/texture/MipmapStrategy;FLnet/minecraft/client/renderer/texture/Transparency;)[L"
      + IMAGE + ";";
  static final String LOOP_OWNER = "java/util/Collection";
  static final String LOOP_DESC = "(Ljava/util/function/Consumer;)V";
  static final String BRIDGE = "mixinextras$bridge$";

  static List<Patch> create() {
    return List.of(new Generate(), new Parallel());
  }

  static final class Generate extends Patch {
    Generate() {
      super("mipmaps.generate", GENERATOR, "mipmaps");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode m = Plans.method(target, GENERATE, GENERATE_DESC);
      if ((m.access & Opcodes.ACC_STATIC) == 0) throw new Skip("generateMipLevels isn't static");
      Mixins.check(target, m, GENERATE, context);
      // The generator and the colour functions it relies on (the methods of
      // its class it calls, directly or through each other) must all be
      // the code the lookup tables reproduce.
      String simple = Templates.simple(GENERATOR);
      MethodNode original = Plans.method(context.original, GENERATE, GENERATE_DESC);
      Plans.fingerprint(this, context, GENERATE, GENERATE_DESC, simple + "." + GENERATE);
      for (MethodNode f : helpers(context.original, original)) {
        Plans.fingerprint(this, context, f.name, f.desc, simple + "." + f.name);
        for (MethodNode g : target.methods) {
          if (g.name.equals(f.name) && g.desc.equals(f.desc)) Mixins.check(target, g, simple + "." + f.name, context);
        }
      }
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/MipmapGeneratorCode", context),
          t -> {
            InsnList body = new InsnList();
            int local = 0;
            for (Type arg : Type.getArgumentTypes(GENERATE_DESC)) {
              body.add(new VarInsnNode(arg.getOpcode(Opcodes.ILOAD), local));
              local += arg.getSize();
            }
            body.add(new MethodInsnNode(Opcodes.INVOKESTATIC, GENERATOR, "varuBoost$generateMipLevels", GENERATE_DESC, false));
            body.add(new InsnNode(Opcodes.ARETURN));
            Plans.replaceBody(Plans.method(t, GENERATE, GENERATE_DESC), body);
          });
    }

    /** The methods of the class that `from` calls, directly or through each other, in the order first met. */
    private static List<MethodNode> helpers(ClassNode c, MethodNode from) {
      Set<MethodNode> found = new LinkedHashSet<>();
      List<MethodNode> queue = new ArrayList<>(List.of(from));
      while (!queue.isEmpty()) {
        MethodNode m = queue.remove(0);
        for (AbstractInsnNode insn : m.instructions) {
          if (!(insn instanceof MethodInsnNode call) || !call.owner.equals(c.name)) continue;
          for (MethodNode n : c.methods) {
            if (n != from && n.name.equals(call.name) && n.desc.equals(call.desc) && found.add(n)) queue.add(n);
          }
        }
      }
      return new ArrayList<>(found);
    }
  }

  static final class Parallel extends Patch {
    Parallel() {
      super("mipmaps.parallel", LOADER, "mipmaps");
    }

    /** Where the loop over the sprites is: the method holding it and the call's index. */
    record Loop(String name, String desc, int index) {}

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      List<MethodNode> makers = new ArrayList<>();
      for (MethodNode m : target.methods) {
        if (makesRaisingConsumer(target, m)) makers.add(m);
      }
      if (makers.size() > 1) throw new Skip("the sprites' mip levels are made in several places");
      if (makers.isEmpty()) throw new Skip("the sprites' mip levels aren't made in SpriteLoader");
      MethodNode m = makers.get(0);
      Mixins.check(target, m, m.name, context);
      Plans.fingerprint(this, context, m.name, m.desc, m.name);
      // The loop is in the method itself, or in a MixinExtras bridge that a
      // mixin the rule lets through put in its place.
      List<MethodNode> places = new ArrayList<>(List.of(m));
      for (AbstractInsnNode insn : m.instructions) {
        if (insn instanceof MethodInsnNode call && call.owner.equals(target.name) && call.name.startsWith(BRIDGE)) {
          MethodNode bridge = Plans.method(target, call.name, call.desc);
          if (!places.contains(bridge)) places.add(bridge);
        }
      }
      List<Loop> loops = new ArrayList<>();
      for (MethodNode place : places) {
        for (AbstractInsnNode insn : place.instructions) {
          if (insn instanceof MethodInsnNode call && call.getOpcode() == Opcodes.INVOKEINTERFACE
              && call.owner.equals(LOOP_OWNER) && call.name.equals("forEach") && call.desc.equals(LOOP_DESC)) {
            loops.add(new Loop(place.name, place.desc, place.instructions.indexOf(insn)));
          }
        }
      }
      if (loops.size() != 1) throw new Skip("the sprites are gone through " + loops.size() + " times");
      Loop loop = loops.get(0);
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/SpriteLoaderCode", context),
          t -> {
            MethodNode n = Plans.method(t, loop.name(), loop.desc());
            n.instructions.set(n.instructions.get(loop.index()), new MethodInsnNode(Opcodes.INVOKESTATIC, LOADER,
                "varuBoost$increaseMipLevels", "(Ljava/util/Collection;Ljava/util/function/Consumer;)V", false));
          });
    }

    /** Whether `m` makes a Consumer lambda of the class whose body raises a mip level. */
    private static boolean makesRaisingConsumer(ClassNode c, MethodNode m) {
      for (AbstractInsnNode insn : m.instructions) {
        if (!(insn instanceof InvokeDynamicInsnNode indy) || !indy.desc.endsWith(")Ljava/util/function/Consumer;")
            || indy.bsmArgs.length < 2 || !(indy.bsmArgs[1] instanceof Handle h) || !h.getOwner().equals(c.name)) {
          continue;
        }
        for (MethodNode body : c.methods) {
          if (body.name.equals(h.getName()) && body.desc.equals(h.getDesc()) && !Plans.calls(body, null, "increaseMipLevel", "(I)V").isEmpty()) {
            return true;
          }
        }
      }
      return false;
    }
  }
}
