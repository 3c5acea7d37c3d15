package net.minecraft;

/** Compile-time stand-in for the game's clock. */
public class Util {
  public static long getMillis() {
    return 0L;
  }

  public static long getNanos() {
    return 0L;
  }
}
