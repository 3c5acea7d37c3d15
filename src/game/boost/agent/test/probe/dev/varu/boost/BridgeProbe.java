package dev.varu.boost;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Constructor;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarFile;
import java.util.zip.ZipEntry;

/**
 * The sprites' loop moved by Steward's mixin into a MixinExtras bridge: the
 * loader as a mixin left it (from the second jar) is patched with the
 * fingerprint of the loader as the game's jar holds it (the first), then
 * run. Prints the patch's lines and the order the sprites were raised in.
 */
public final class BridgeProbe {
  static final String LOADER = MipmapPatches.LOADER.replace('/', '.');

  public static void main(String[] args) throws Exception {
    byte[] mixed = read(args[1], MipmapPatches.LOADER);
    Trial t = Trial.run(MipmapPatches.LOADER, mixed, read(args[0], MipmapPatches.LOADER),
        List.of(new MipmapPatches.Parallel()), "neutral", BridgeProbe.class.getClassLoader(), name -> read(args[0], name));
    t.lines.forEach(System.out::println);
    if (t.output == null) return;
    byte[] edited = t.output;
    ClassLoader loader = new ClassLoader(BridgeProbe.class.getClassLoader()) {
      @Override
      protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        if (!name.equals(LOADER)) return super.loadClass(name, resolve);
        synchronized (getClassLoadingLock(name)) {
          Class<?> c = findLoadedClass(name);
          return c != null ? c : defineClass(name, edited, 0, edited.length);
        }
      }
    };
    Class<?> contents = Class.forName("net.minecraft.client.renderer.texture.SpriteContents");
    Constructor<?> sprite = Class.forName("net.minecraft.client.renderer.texture.TextureAtlasSprite").getConstructor(contents);
    Constructor<?> content = contents.getConstructor(String.class, int.class, int.class);
    List<Object> sprites = new ArrayList<>();
    sprites.add(sprite.newInstance(content.newInstance("small", 8, 8)));
    sprites.add(sprite.newInstance(content.newInstance("large", 32, 32)));
    Class<?> c = loader.loadClass(LOADER);
    c.getMethod("prepareMipLevels", java.util.Collection.class, int.class).invoke(c.getConstructor().newInstance(), sprites, 2);
    @SuppressWarnings("unchecked")
    List<String> raised = (List<String>) contents.getField("RAISED").get(null);
    StringBuilder order = new StringBuilder("raised:");
    for (String r : raised) order.append(' ').append(r, 0, r.indexOf(' '));
    System.out.println(order);
  }

  static byte[] read(String jar, String name) {
    try (JarFile j = new JarFile(jar)) {
      ZipEntry e = j.getEntry(name + ".class");
      if (e == null) return null;
      try (InputStream in = j.getInputStream(e)) {
        return in.readAllBytes();
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }
}
