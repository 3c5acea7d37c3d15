package dev.varu.boost;

import java.util.List;

import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.VarInsnNode;

/** Zip packs list their resources through a sorted index of the zip instead of scanning every entry. */
final class ZipIndexPatches {
  private ZipIndexPatches() {}

  static final String OWNER = "net/minecraft/server/packs/FilePackResources";
  static final String ACCESS = OWNER + "$SharedZipFileAccess";
  static final String OUTPUT = "net/minecraft/server/packs/PackResources$ResourceOutput";
  static final String TYPE = "net/minecraft/server/packs/PackType";
  static final String LIST_DESC = "(L" + TYPE + ";Ljava/lang/String;Ljava/lang/String;L" + OUTPUT + ";)V";
  static final String HELPER_DESC = "(Ljava/util/zip/ZipFile;L" + OWNER + ";L" + TYPE
      + ";Ljava/lang/String;Ljava/lang/String;L" + OUTPUT + ";)Ljava/util/zip/ZipFile;";
  static final String TEMPLATE = "dev/varu/boost/code/FilePackResourcesCode";

  static List<Patch> create() {
    return List.of(new List_());
  }

  static final class List_ extends Patch {
    List_() {
      super("zip-index.list", OWNER, "zip-index");
    }

    @Override
    List<Edit> plan(ClassNode target, Context context) throws Skip {
      MethodNode m = Plans.checked(this, target, context, "listResources", LIST_DESC, "listResources");
      if ((m.access & Opcodes.ACC_STATIC) != 0) throw new Skip("listResources is static");
      List<AbstractInsnNode> gets = Plans.calls(m, ACCESS, "getOrCreateZipFile", "()Ljava/util/zip/ZipFile;");
      if (gets.size() != 1) throw new Skip("the zip is got " + gets.size() + " times");
      int at = m.instructions.indexOf(gets.get(0));
      return List.of(
          t -> Templates.copy(t, TEMPLATE, context),
          t -> {
            MethodNode n = Plans.method(t, "listResources", LIST_DESC);
            InsnList call = new InsnList();
            for (int local = 0; local <= 4; local++) call.add(new VarInsnNode(Opcodes.ALOAD, local));
            call.add(new MethodInsnNode(Opcodes.INVOKESTATIC, OWNER, "varuBoost$listIndexed", HELPER_DESC, false));
            n.instructions.insert(n.instructions.get(at), call);
          });
    }
  }
}
