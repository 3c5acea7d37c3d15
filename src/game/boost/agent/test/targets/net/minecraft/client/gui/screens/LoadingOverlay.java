package net.minecraft.client.gui.screens;

import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.GuiGraphicsExtractor;

/** Synthetic: shaped like the game's loading screen where the edits touch it. */
public class LoadingOverlay extends Overlay {
  static final Object MOJANG_STUDIOS_LOGO_LOCATION = "textures/gui/title/mojangstudios.png";
  private static final int LOGO_BACKGROUND_COLOR = color(0xEF, 0x32, 0x3D);
  private final Minecraft minecraft;
  private float currentProgress;
  private final boolean fadeIn;
  private long fadeInStart = -1L;
  private long fadeOutStart = -1L;
  /** The test's clock, in milliseconds. */
  public long now;
  public boolean loaded;

  public LoadingOverlay(Minecraft minecraft, boolean fadeIn, float progress) {
    this.minecraft = minecraft;
    this.fadeIn = fadeIn;
    this.currentProgress = progress;
  }

  private static int color(int r, int g, int b) {
    return 0xFF000000 | r << 16 | g << 8 | b;
  }

  private int brandColor() {
    return minecraft.options.darkMojangStudiosBackground() ? 0xFF000000 : LOGO_BACKGROUND_COLOR;
  }

  public void start(long at) {
    fadeInStart = at;
  }

  public void fadeOutAt(long at) {
    fadeOutStart = at;
  }

  public boolean isReadyToFadeOut() {
    return loaded && now - fadeInStart >= 1000L;
  }

  public void extractRenderState(GuiGraphicsExtractor g, int mouseX, int mouseY, float partial) {
    float fadeOut = fadeOutStart > -1L ? (float) (now - fadeOutStart) / 1000.0F : -1.0F;
    g.fill(0, 0, g.guiWidth(), g.guiHeight(), brandColor());
    int half = g.guiWidth() / 4;
    g.blit(MOJANG_STUDIOS_LOGO_LOCATION, half, 10, half, 20);
    g.blit(MOJANG_STUDIOS_LOGO_LOCATION, half * 2, 10, half, 20);
    float alpha = fadeOut < 0.0F ? 1.0F : Math.max(0.0F, 1.0F - fadeOut);
    extractProgressBar(g, 10, 200, g.guiWidth() - 10, 210, alpha);
    if (fadeOut >= 2.0F) {
      this.minecraft.setOverlay(null);
    }
  }

  private void extractProgressBar(GuiGraphicsExtractor g, int x0, int y0, int x1, int y1, float alpha) {
    int width = Math.round((x1 - x0 - 2) * currentProgress);
    int a = Math.round(alpha * 255.0F) << 24;
    g.fill(x0 + 1, y0 + 1, x0 + 1 + width, y1 - 1, a | 0xFFFFFF);
    g.fill(x0, y0, x1, y0 + 1, a | 0xFFFFFF);
  }
}
