package net.minecraft.client.gui.font;

import java.util.List;

import com.mojang.blaze3d.font.GlyphProvider;
import it.unimi.dsi.fastutil.ints.IntOpenHashSet;
import it.unimi.dsi.fastutil.ints.IntSet;

/** Synthetic: shaped like the game's font manager where the edit touches it. */
public class FontManager {
  public void finalizeProviderLoading(List<GlyphProvider.Conditional> providers, GlyphProvider.Conditional missing) {
    IntSet all = new IntOpenHashSet();
    for (GlyphProvider.Conditional c : providers) all.addAll(c.provider().getSupportedGlyphs());
    all.forEach(cp -> {
      if (cp == 32) return;
      for (int i = providers.size() - 1; i >= 0; i--) {
        if (providers.get(i).provider().getGlyph(cp) != null) break;
      }
    });
  }
}
