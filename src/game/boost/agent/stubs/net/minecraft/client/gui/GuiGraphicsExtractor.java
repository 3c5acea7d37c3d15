package net.minecraft.client.gui;

/** Compile-time stand-in for the game's drawing target. */
public class GuiGraphicsExtractor {
  public int guiWidth() {
    return 0;
  }

  public int guiHeight() {
    return 0;
  }

  public void fill(int x0, int y0, int x1, int y1, int color) {}

  public void blit(Object texture, int x, int y, int width, int height) {}

  public void drawString(Font font, String text, int x, int y, int color) {}
}
