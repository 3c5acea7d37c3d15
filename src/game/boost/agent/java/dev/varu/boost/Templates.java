package dev.varu.boost;

import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.Handle;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.FieldNode;
import org.objectweb.asm.tree.InvokeDynamicInsnNode;
import org.objectweb.asm.tree.LdcInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.MultiANewArrayInsnNode;
import org.objectweb.asm.tree.TypeInsnNode;

/**
 * Copies a template class's static fields and methods into a game class,
 * with references to the template retargeted to the game class (its
 * lambdas' methods renamed under the "varuBoost$" prefix). Everything
 * the copied code uses must exist in the JDK, the game or the tovrin part,
 * and tovrin classes must be loadable by the game's class loader.
 */
final class Templates {
  private Templates() {}

  static final String TOVRIN = "dev/varu/tovrin/";
  static final String PREFIX = "varuBoost$";

  static void copy(ClassNode target, String template, Context context) throws Skip {
    ClassNode code = read(template);
    String own = "L" + template + ";";
    List<FieldNode> fields = new ArrayList<>();
    List<MethodNode> methods = new ArrayList<>();
    for (FieldNode f : code.fields) {
      if ((f.access & Opcodes.ACC_STATIC) == 0) continue;
      for (FieldNode g : target.fields) {
        if (g.name.equals(f.name)) throw new Skip(simple(target.name) + " already has a field " + f.name);
      }
      if (f.desc.contains(own)) throw new Skip(simple(template) + "." + f.name + " has its own type in its descriptor");
      fields.add(f);
    }
    // The template's lambdas become methods of the game class too, under the prefix.
    for (MethodNode m : code.methods) {
      if (m.name.startsWith("lambda$")) m.name = PREFIX + m.name;
    }
    for (MethodNode m : code.methods) {
      if ((m.access & Opcodes.ACC_STATIC) == 0 || m.name.equals("<clinit>")) continue;
      for (MethodNode g : target.methods) {
        if (g.name.equals(m.name) && g.desc.equals(m.desc)) throw new Skip(simple(target.name) + " already has a method " + m.name + m.desc);
      }
      if (m.desc.contains(own)) throw new Skip(simple(template) + "." + m.name + " has its own type in its descriptor");
      retarget(m, template, target.name);
      methods.add(m);
    }
    for (MethodNode m : methods) verify(m, target, fields, methods, context);
    target.fields.addAll(fields);
    target.methods.addAll(methods);
  }

  private static ClassNode read(String template) throws Skip {
    try (InputStream in = Templates.class.getResourceAsStream("/" + template + ".class")) {
      if (in == null) throw new Skip("no template " + simple(template));
      ClassNode node = new ClassNode();
      new ClassReader(in.readAllBytes()).accept(node, ClassReader.SKIP_FRAMES);
      return node;
    } catch (Skip s) {
      throw s;
    } catch (Exception e) {
      throw new Skip("can't read " + simple(template) + ": " + e);
    }
  }

  private static void retarget(MethodNode m, String template, String target) throws Skip {
    for (AbstractInsnNode insn : m.instructions) {
      if (insn instanceof MethodInsnNode call && call.owner.equals(template)) call.owner = target;
      else if (insn instanceof FieldInsnNode f && f.owner.equals(template)) f.owner = target;
      else if (insn instanceof TypeInsnNode t && t.desc.equals(template)) throw new Skip(m.name + " uses its template's type");
      else if (insn instanceof MultiANewArrayInsnNode t && t.desc.contains(template)) throw new Skip(m.name + " uses its template's type");
      else if (insn instanceof LdcInsnNode c && c.cst instanceof Type t && t.getDescriptor().contains(template)) throw new Skip(m.name + " uses its template's type");
      else if (insn instanceof InvokeDynamicInsnNode d) {
        for (int i = 0; i < d.bsmArgs.length; i++) {
          if (d.bsmArgs[i] instanceof Handle h && h.getOwner().equals(template)) {
            String name = h.getName().startsWith("lambda$") ? PREFIX + h.getName() : h.getName();
            d.bsmArgs[i] = new Handle(h.getTag(), target, name, h.getDesc(), h.isInterface());
          }
        }
      }
    }
  }

  private static void verify(MethodNode m, ClassNode target, List<FieldNode> fields, List<MethodNode> methods, Context context)
      throws Skip {
    for (AbstractInsnNode insn : m.instructions) {
      String owner;
      String name;
      String desc;
      boolean isField;
      String type = typeOf(insn);
      if (type != null) {
        // A class used only as a type (new, a cast, instanceof, a class
        // constant) must exist too: a missing one fails where it is used.
        if (type.equals(target.name)) continue;
        if (type.startsWith(TOVRIN) && !context.canLoad(type)) throw new Skip("the game can't load " + type.replace('/', '.'));
        if (context.lookup(type) == null) throw new Skip("no class " + type.replace('/', '.'));
        continue;
      }
      if (insn instanceof MethodInsnNode call) {
        owner = call.owner;
        name = call.name;
        desc = call.desc;
        isField = false;
      } else if (insn instanceof FieldInsnNode f) {
        owner = f.owner;
        name = f.name;
        desc = f.desc;
        isField = true;
      } else {
        continue;
      }
      if (owner.startsWith("[")) continue;
      if (owner.equals(target.name)) {
        if (!has(target, name, desc, isField) && !copied(fields, methods, name, desc, isField)) {
          throw new Skip(simple(target.name) + " has no " + name + (isField ? " " : "") + desc);
        }
        continue;
      }
      if (owner.startsWith(TOVRIN) && !context.canLoad(owner)) throw new Skip("the game can't load " + owner.replace('/', '.'));
      if (!found(owner, name, desc, isField, context, 0)) throw new Skip("no " + owner.replace('/', '.') + "." + name + desc);
    }
  }

  /** The class a type instruction names (arrays by their element class), or null for none or a primitive. */
  private static String typeOf(AbstractInsnNode insn) {
    Type t = null;
    if (insn instanceof TypeInsnNode ti) t = Type.getObjectType(ti.desc);
    else if (insn instanceof MultiANewArrayInsnNode mi) t = Type.getType(mi.desc);
    else if (insn instanceof LdcInsnNode c && c.cst instanceof Type ct && ct.getSort() != Type.METHOD) t = ct;
    if (t == null) return null;
    if (t.getSort() == Type.ARRAY) t = t.getElementType();
    return t.getSort() == Type.OBJECT ? t.getInternalName() : null;
  }

  private static boolean copied(List<FieldNode> fields, List<MethodNode> methods, String name, String desc, boolean isField) {
    if (isField) return fields.stream().anyMatch(f -> f.name.equals(name) && f.desc.equals(desc));
    return methods.stream().anyMatch(f -> f.name.equals(name) && f.desc.equals(desc));
  }

  private static boolean has(ClassNode c, String name, String desc, boolean isField) {
    if (isField) return c.fields.stream().anyMatch(f -> f.name.equals(name) && f.desc.equals(desc));
    return c.methods.stream().anyMatch(f -> f.name.equals(name) && f.desc.equals(desc));
  }

  /** The member in the class or one of its supertypes. */
  private static boolean found(String owner, String name, String desc, boolean isField, Context context, int depth) {
    if (depth > 32) return false;
    ClassNode c = context.lookup(owner);
    if (c == null) return false;
    if (has(c, name, desc, isField)) return true;
    if (c.superName != null && found(c.superName, name, desc, isField, context, depth + 1)) return true;
    for (String i : c.interfaces) {
      if (found(i, name, desc, isField, context, depth + 1)) return true;
    }
    return false;
  }

  static String simple(String internal) {
    return internal.substring(internal.lastIndexOf('/') + 1);
  }
}
