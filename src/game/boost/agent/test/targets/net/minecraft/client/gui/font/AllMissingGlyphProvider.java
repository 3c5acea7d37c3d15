package net.minecraft.client.gui.font;

import com.mojang.blaze3d.font.GlyphInfo;
import com.mojang.blaze3d.font.GlyphProvider;
import it.unimi.dsi.fastutil.ints.IntOpenHashSet;
import it.unimi.dsi.fastutil.ints.IntSet;
import net.minecraft.client.gui.font.glyphs.SpecialGlyphs;

/** Synthetic: the provider that draws the missing glyph for everything. */
public class AllMissingGlyphProvider implements GlyphProvider {
  public int asked;

  @Override
  public GlyphInfo getGlyph(int codePoint) {
    asked++;
    return SpecialGlyphs.MISSING;
  }

  @Override
  public IntSet getSupportedGlyphs() {
    return new IntOpenHashSet();
  }
}
