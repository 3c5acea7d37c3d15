package dev.varu.boost.code;

import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.screens.LoadingOverlay;

/** Copied into the loading screen: the thin progress bar and the launcher's mark above it. */
public final class LoadingOverlayCode {
  private LoadingOverlayCode() {}

  public static void varuBoost$extractThinBar(LoadingOverlay overlay, GuiGraphicsExtractor g, float alpha) {
    int width = Math.min(g.guiWidth() / 3, 160);
    int x = (g.guiWidth() - width) / 2;
    int y = g.guiHeight() / 2;
    int a = varuBoost$alpha(alpha);
    g.fill(x, y, x + width, y + 1, a | 0x24262D);
    g.fill(x, y, x + Math.round(width * overlay.currentProgress), y + 1, a | 0xD9DBE1);
  }

  public static void varuBoost$extractVaruLook(LoadingOverlay overlay, GuiGraphicsExtractor g, float alpha) {
    float fade = 1.0f;
    if (overlay.fadeIn) {
      fade = Math.min(1.0f, Math.max(0.0f, (System.nanoTime() / 1_000_000L - overlay.fadeInStart) / 500.0f));
    }
    int color = varuBoost$alpha(alpha * fade * 0.92f) | 0xFFFFFF;
    varuBoost$mark(g, g.guiWidth() / 2, g.guiHeight() / 2 - 28, 2, color);
    varuBoost$extractThinBar(overlay, g, alpha);
  }

  /** The mark: a "V" of two strokes, 9 units wide and 7 high, centred on x. */
  private static void varuBoost$mark(GuiGraphicsExtractor g, int cx, int top, int scale, int color) {
    for (int row = 0; row < 7; row++) {
      int inset = row * 4 / 7;
      int left = cx - 9 * scale / 2 + inset * scale;
      int right = cx + 9 * scale / 2 - inset * scale;
      int y = top + row * scale;
      g.fill(left, y, left + 2 * scale, y + scale, color);
      g.fill(right - 2 * scale, y, right, y + scale, color);
    }
  }

  private static int varuBoost$alpha(float alpha) {
    float clamped = Math.min(1.0f, Math.max(0.0f, alpha));
    return Math.round(clamped * 255.0f) << 24;
  }
}
