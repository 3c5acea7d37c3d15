package net.minecraft.client.gui;

/** Compile-time stand-in for the game's font. */
public class Font {
  public int width(String text) {
    return 0;
  }
}
