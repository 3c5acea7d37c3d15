package net.minecraft.client.gui.font.glyphs;

import com.mojang.blaze3d.font.GlyphInfo;

/** Compile-time stand-in for the game's built-in glyphs. */
public enum SpecialGlyphs implements GlyphInfo {
  MISSING;

  @Override
  public float getAdvance(boolean bold) {
    return 6.0F;
  }
}
