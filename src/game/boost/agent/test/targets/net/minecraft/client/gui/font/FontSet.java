package net.minecraft.client.gui.font;

import java.util.List;
import java.util.Set;

import com.mojang.blaze3d.font.GlyphInfo;
import com.mojang.blaze3d.font.GlyphProvider;
import it.unimi.dsi.fastutil.ints.Int2ObjectMap;
import it.unimi.dsi.fastutil.ints.Int2ObjectOpenHashMap;
import it.unimi.dsi.fastutil.ints.IntArrayList;
import it.unimi.dsi.fastutil.ints.IntList;
import it.unimi.dsi.fastutil.ints.IntOpenHashSet;
import it.unimi.dsi.fastutil.ints.IntSet;
import net.minecraft.client.gui.font.glyphs.SpecialGlyphs;

/** Synthetic: shaped like the game's font set where the edit touches it; asks every provider per code point. */
public class FontSet {
  private final Int2ObjectMap<IntList> glyphsByWidth = new Int2ObjectOpenHashMap<>();

  public List<GlyphProvider> selectProviders(List<GlyphProvider> providers, Set<GlyphProvider> used) {
    IntSet supported = new IntOpenHashSet();
    for (GlyphProvider p : providers) supported.addAll(p.getSupportedGlyphs());
    supported.forEach(cp -> {
      for (GlyphProvider p : providers) {
        GlyphInfo glyph = p.getGlyph(cp);
        if (glyph != null) {
          used.add(p);
          if (glyph != SpecialGlyphs.MISSING) {
            glyphsByWidth.computeIfAbsent((int) Math.ceil(glyph.getAdvance(false)), w -> new IntArrayList()).add(cp);
          }
          break;
        }
      }
    });
    return providers.stream().filter(used::contains).toList();
  }

  public Int2ObjectMap<IntList> glyphsByWidth() {
    return glyphsByWidth;
  }
}
