package net.minecraft.client.gui.font;

import com.mojang.blaze3d.font.GlyphInfo;
import com.mojang.blaze3d.font.GlyphProvider;
import it.unimi.dsi.fastutil.ints.IntOpenHashSet;
import it.unimi.dsi.fastutil.ints.IntSet;

/** Synthetic: a provider that lists some code points, has glyphs for some, and counts how often it is asked. */
public class CountingProvider implements GlyphProvider {
  private final int[] listed;
  private final int[] drawn;
  private final float advance;
  public int asked;

  public CountingProvider(int[] listed, int[] drawn, float advance) {
    this.listed = listed;
    this.drawn = drawn;
    this.advance = advance;
  }

  @Override
  public GlyphInfo getGlyph(int codePoint) {
    asked++;
    for (int d : drawn) {
      if (d == codePoint) return bold -> advance;
    }
    return null;
  }

  @Override
  public IntSet getSupportedGlyphs() {
    return new IntOpenHashSet(listed);
  }
}
