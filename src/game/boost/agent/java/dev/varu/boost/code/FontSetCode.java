package dev.varu.boost.code;

import java.util.List;
import java.util.Set;

import com.mojang.blaze3d.font.GlyphInfo;
import com.mojang.blaze3d.font.GlyphProvider;
import dev.varu.tovrin.FontProviders;
import it.unimi.dsi.fastutil.ints.Int2ObjectMap;
import it.unimi.dsi.fastutil.ints.IntArrayList;
import it.unimi.dsi.fastutil.ints.IntList;
import net.minecraft.client.gui.font.glyphs.SpecialGlyphs;

/** Copied into the font set: picks each code point's provider once instead of asking every provider. */
public final class FontSetCode {
  private FontSetCode() {}

  public static void varuBoost$selectProviders(List<GlyphProvider> providers, Set<GlyphProvider> used,
                                               Int2ObjectMap<IntList> glyphsByWidth) {
    FontProviders.Selection selection = FontProviders.selectProviders(providers,
        p -> p.getSupportedGlyphs().toIntArray(), (p, cp) -> p.getGlyph(cp) != null, false);
    for (int i = 0; i < providers.size(); i++) {
      int[] owned = selection.owned(i);
      if (owned.length == 0) continue;
      GlyphProvider p = providers.get(i);
      used.add(p);
      for (int cp : owned) {
        GlyphInfo glyph = p.getGlyph(cp);
        if (glyph == null || glyph == SpecialGlyphs.MISSING) continue;
        int width = (int) Math.ceil(glyph.getAdvance(false));
        IntList list = glyphsByWidth.get(width);
        if (list == null) {
          list = new IntArrayList();
          glyphsByWidth.put(width, list);
        }
        list.add(cp);
      }
    }
  }

  public static boolean varuBoost$exact(GlyphProvider p) {
    return FontProviders.exact(p);
  }
}
