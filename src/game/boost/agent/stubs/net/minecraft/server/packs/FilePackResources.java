package net.minecraft.server.packs;

import org.slf4j.Logger;

/** Compile-time stand-in for the game's zip pack: what the copied code uses. */
public class FilePackResources {
  public static Logger LOGGER;

  public String addPrefix(String path) {
    return path;
  }
}
