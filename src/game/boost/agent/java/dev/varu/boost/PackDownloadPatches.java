package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.Handle;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.InvokeDynamicInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.TypeInsnNode;
import org.objectweb.asm.tree.VarInsnNode;

/**
 * Server resource packs: the requests of a batch download in parallel, and a
 * toast shows the batch's progress.
 */
final class PackDownloadPatches {
  private PackDownloadPatches() {}

  static final String QUEUE = "net/minecraft/server/packs/DownloadQueue";
  static final String RESULT = QUEUE + "$BatchResult";
  static final String RUN_DESC = "(L" + QUEUE + "$BatchConfig;Ljava/util/Map;)L" + RESULT + ";";
  static final String EVENT_LOG = "net/minecraft/util/eventlog/JsonEventLog";
  static final String SOURCE = "net/minecraft/client/resources/server/DownloadedPackSource";
  static final String LISTENER = "net/minecraft/util/HttpUtil$DownloadProgressListener";
  static final String TOAST = "net/minecraft/client/gui/components/toasts/Toast";
  static final String NOTIFIER_DESC = "(I)L" + LISTENER + ";";

  static List<Patch> create() {
    return List.of(new Parallel(), new Progress());
  }

  static final class Parallel extends Patch {
    Parallel() {
      super("pack-download.parallel", QUEUE, "pack-download");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      String label = "runDownload";
      MethodNode m = Plans.checked(this, target, context, label, RUN_DESC, label);
      List<AbstractInsnNode> results = new ArrayList<>();
      for (AbstractInsnNode insn : m.instructions) {
        if (insn instanceof TypeInsnNode t && t.getOpcode() == Opcodes.NEW && t.desc.equals(RESULT)) results.add(insn);
      }
      List<AbstractInsnNode> loops = Plans.calls(m, "java/util/Map", "forEach", "(Ljava/util/function/BiConsumer;)V");
      if (results.size() != 1 || loops.size() != 1) {
        throw new Skip("the result is made " + results.size() + " times, the requests gone through " + loops.size());
      }
      AbstractInsnNode made = results.get(0);
      AbstractInsnNode dup = Plans.next(made);
      AbstractInsnNode init = dup == null ? null : Plans.next(dup);
      if (dup == null || dup.getOpcode() != Opcodes.DUP || !(init instanceof MethodInsnNode c) || c.getOpcode() != Opcodes.INVOKESPECIAL
          || !c.owner.equals(RESULT) || !c.name.equals("<init>") || !c.desc.equals("()V")) {
        throw new Skip("the result isn't a new BatchResult()");
      }
      AbstractInsnNode loop = loops.get(0);
      if (!(Plans.previous(loop) instanceof InvokeDynamicInsnNode indy) || indy.bsmArgs.length < 2
          || !(indy.bsmArgs[1] instanceof Handle body) || !body.getOwner().equals(QUEUE)) {
        throw new Skip("the requests' body isn't a lambda of DownloadQueue");
      }
      MethodNode lambda = Plans.method(target, body.getName(), body.getDesc());
      Mixins.check(target, lambda, label + "'s lambda", context);
      Plans.fingerprint(this, context, body.getName(), body.getDesc(), label + "'s lambda");
      List<AbstractInsnNode> writes = Plans.calls(lambda, EVENT_LOG, "write", "(Ljava/lang/Object;)V");
      if (writes.size() != 1) throw new Skip("the body writes the event log " + writes.size() + " times");
      int madeAt = m.instructions.indexOf(made);
      int loopAt = m.instructions.indexOf(loop);
      int writeAt = lambda.instructions.indexOf(writes.get(0));
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/DownloadQueueCode", context),
          t -> {
            MethodNode n = Plans.method(t, label, RUN_DESC);
            AbstractInsnNode first = n.instructions.get(madeAt);
            AbstractInsnNode second = Plans.next(first);
            AbstractInsnNode third = Plans.next(second);
            n.instructions.set(n.instructions.get(loopAt), new MethodInsnNode(Opcodes.INVOKESTATIC, QUEUE, "varuBoost$forEach",
                "(Ljava/util/Map;Ljava/util/function/BiConsumer;)V", false));
            n.instructions.insertBefore(first, new MethodInsnNode(Opcodes.INVOKESTATIC, QUEUE, "varuBoost$result", "()L" + RESULT + ";", false));
            n.instructions.remove(first);
            n.instructions.remove(second);
            n.instructions.remove(third);
          },
          t -> {
            MethodNode n = Plans.method(t, body.getName(), body.getDesc());
            n.instructions.set(n.instructions.get(writeAt), new MethodInsnNode(Opcodes.INVOKESTATIC, QUEUE, "varuBoost$write",
                "(L" + EVENT_LOG + ";Ljava/lang/Object;)V", false));
          });
    }
  }

  static final class Progress extends Patch {
    Progress() {
      super("pack-download.progress", SOURCE, "pack-download");
    }

    /**
     * The interfaces' methods the listener and the toast answer: with the
     * descriptor where the handlers read the arguments or give a value of
     * their own, by name where the handlers take whatever comes.
     */
    static final String[][] LISTENER_METHODS = {
        {"requestStart", "()V"}, {"downloadStart", "(Ljava/util/OptionalLong;)V"}, {"downloadedBytes", "(J)V"},
        {"requestFinished", "(Z)V"}};
    static final String[][] TOAST_METHODS = {
        {"getWantedVisibility", "()L" + TOAST + "$Visibility;"}, {"update", null},
        {"extractRenderState", "(Lnet/minecraft/client/gui/GuiGraphicsExtractor;Lnet/minecraft/client/gui/Font;J)V"},
        {"xPos", null}, {"yPos", null}, {"width", "()I"}};

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      String label = "createDownloadNotifier";
      MethodNode m = Plans.checked(this, target, context, label, NOTIFIER_DESC, label);
      if ((m.access & Opcodes.ACC_STATIC) != 0) throw new Skip("createDownloadNotifier is static");
      Plans.field(target, "minecraft", "Lnet/minecraft/client/Minecraft;");
      present(context, LISTENER, LISTENER_METHODS);
      present(context, TOAST, TOAST_METHODS);
      boolean varu = context.varuLook();
      if (varu) context.notes.add("varu");
      return List.of(
          t -> Templates.copy(t, "dev/varu/boost/code/DownloadedPackSourceCode", context),
          t -> {
            InsnList body = new InsnList();
            body.add(new VarInsnNode(Opcodes.ALOAD, 0));
            body.add(new VarInsnNode(Opcodes.ILOAD, 1));
            body.add(new InsnNode(varu ? Opcodes.ICONST_1 : Opcodes.ICONST_0));
            body.add(new MethodInsnNode(Opcodes.INVOKESTATIC, SOURCE, "varuBoost$listener", "(L" + SOURCE + ";IZ)L" + LISTENER + ";", false));
            body.add(new InsnNode(Opcodes.ARETURN));
            Plans.replaceBody(Plans.method(t, label, NOTIFIER_DESC), body);
          });
    }

    private static void present(Context context, String type, String[][] methods) throws Skip {
      ClassNode c = context.lookup(type);
      if (c == null) throw new Skip("no class " + type.replace('/', '.'));
      for (String[] wanted : methods) {
        boolean found = c.methods.stream().anyMatch(n -> n.name.equals(wanted[0]) && (wanted[1] == null || n.desc.equals(wanted[1])));
        if (!found) throw new Skip(Templates.simple(type) + " has no " + wanted[0] + (wanted[1] == null ? "" : wanted[1]));
      }
    }
  }
}
