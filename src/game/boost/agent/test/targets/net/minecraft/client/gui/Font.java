package net.minecraft.client.gui;

/** Synthetic: every character 4 pixels wide. */
public class Font {
  public int width(String text) {
    return 4 * text.length();
  }
}
