package net.minecraft.server.packs;

/** Compile-time stand-in for the game's pack types. */
public enum PackType {
  CLIENT_RESOURCES;

  public String getDirectory() {
    return "assets";
  }
}
