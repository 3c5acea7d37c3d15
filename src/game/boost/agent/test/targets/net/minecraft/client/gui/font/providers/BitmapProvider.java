package net.minecraft.client.gui.font.providers;

import net.minecraft.client.gui.font.CountingProvider;

/** Synthetic: an exact provider. */
public class BitmapProvider extends CountingProvider {
  public BitmapProvider(int[] glyphs, float advance) {
    super(glyphs, glyphs, advance);
  }
}
