package net.minecraft.client.resources.language;

/** Compile-time stand-in for the game's translations. */
public class I18n {
  public static boolean exists(String key) {
    return false;
  }

  public static String get(String key, Object... args) {
    return key;
  }
}
