package dev.varu.boost;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.tree.ClassNode;

/**
 * What a plan may look at besides the class at hand: the class as the game's
 * jar holds it (before any mixin), other classes (from the client jar, else
 * the class loader), whether the game's class loader can load a class, the
 * look, and notes that end up in the "applied" line.
 */
final class Context {
  final ClassNode original;
  final String look;
  final List<String> notes = new ArrayList<>();
  private final ClassLoader loader;
  private final Function<String, byte[]> jar;

  Context(ClassNode original, String look, ClassLoader loader, Function<String, byte[]> jar) {
    this.original = original;
    this.look = look;
    this.loader = loader;
    this.jar = jar;
  }

  boolean varuLook() {
    return "varu".equals(look);
  }

  /** The class by internal name, or null when neither the jar nor the loaders have it. */
  ClassNode lookup(String name) {
    byte[] bytes = jar == null ? null : jar.apply(name);
    if (bytes == null) bytes = resource(name);
    if (bytes == null) return null;
    try {
      ClassNode node = new ClassNode();
      new ClassReader(ClassBytes.prepare(name, bytes).bytes()).accept(node, ClassReader.SKIP_CODE | ClassReader.SKIP_FRAMES);
      return node;
    } catch (Skip | RuntimeException e) {
      return null;
    }
  }

  private byte[] resource(String name) {
    String path = name + ".class";
    for (ClassLoader l : new ClassLoader[] {loader, ClassLoader.getSystemClassLoader()}) {
      InputStream in = l == null ? ClassLoader.getSystemResourceAsStream(path) : l.getResourceAsStream(path);
      if (in == null) continue;
      try (in) {
        return in.readAllBytes();
      } catch (IOException e) {
        return null;
      }
    }
    return null;
  }

  /** Whether the game's class loader can load the class (internal name). */
  boolean canLoad(String name) {
    try {
      Class.forName(name.replace('/', '.'), false, loader == null ? ClassLoader.getSystemClassLoader() : loader);
      return true;
    } catch (Throwable t) {
      return false;
    }
  }
}
