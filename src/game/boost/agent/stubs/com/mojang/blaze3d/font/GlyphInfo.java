package com.mojang.blaze3d.font;

/** Compile-time stand-in for the game's glyph metrics. */
public interface GlyphInfo {
  float getAdvance(boolean bold);
}
