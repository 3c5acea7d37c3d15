package net.minecraft;

/** Synthetic: the game's clock, set by the test. */
public class Util {
  public static volatile long nanos = 1_000_000_000L;

  public static long getMillis() {
    return nanos / 1_000_000L;
  }

  public static long getNanos() {
    return nanos;
  }
}
