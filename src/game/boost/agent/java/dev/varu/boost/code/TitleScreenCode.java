package dev.varu.boost.code;

/** Copied into the title screen: prints the time the title screen is first drawn, once per game. */
public final class TitleScreenCode {
  private TitleScreenCode() {}

  private static boolean varuBoost$reported;

  public static void varuBoost$extracted() {
    if (varuBoost$reported) return;
    varuBoost$reported = true;
    System.err.println("[varu-boost] title screen at " + System.nanoTime() + " ns (monotonic)");
  }
}
