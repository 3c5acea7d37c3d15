package com.mojang.blaze3d.font;

import it.unimi.dsi.fastutil.ints.IntSet;

/** Compile-time stand-in for the game's font provider. */
public interface GlyphProvider {
  GlyphInfo getGlyph(int codePoint);

  IntSet getSupportedGlyphs();

  record Conditional(GlyphProvider provider) {}
}
