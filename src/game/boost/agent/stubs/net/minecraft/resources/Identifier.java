package net.minecraft.resources;

/** Compile-time stand-in for the game's resource identifier. */
public class Identifier {
  public static Identifier tryBuild(String namespace, String path) {
    return null;
  }
}
