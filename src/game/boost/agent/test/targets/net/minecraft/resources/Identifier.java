package net.minecraft.resources;

/** Synthetic: a namespaced id with the game's character rules. */
public final class Identifier {
  private final String namespace;
  private final String path;

  private Identifier(String namespace, String path) {
    this.namespace = namespace;
    this.path = path;
  }

  public static Identifier tryBuild(String namespace, String path) {
    if (!valid(namespace, "_-.") || !valid(path, "_-./")) return null;
    return new Identifier(namespace, path);
  }

  private static boolean valid(String s, String extra) {
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      if (!(c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || extra.indexOf(c) >= 0)) return false;
    }
    return !s.isEmpty();
  }

  @Override
  public String toString() {
    return namespace + ":" + path;
  }
}
