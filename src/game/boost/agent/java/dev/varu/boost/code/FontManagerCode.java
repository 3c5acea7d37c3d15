package dev.varu.boost.code;

import java.util.ArrayList;
import java.util.List;

import com.mojang.blaze3d.font.GlyphProvider;
import dev.varu.tovrin.FontProviders;

/** Copied into the font manager: loads each exact provider's own glyphs once, ahead. */
public final class FontManagerCode {
  private FontManagerCode() {}

  public static void varuBoost$preload(List<GlyphProvider.Conditional> conditionals) {
    List<GlyphProvider> providers = new ArrayList<>(conditionals.size());
    for (int i = conditionals.size() - 1; i >= 0; i--) providers.add(conditionals.get(i).provider());
    FontProviders.Selection selection = FontProviders.selectProviders(providers,
        p -> p.getSupportedGlyphs().toIntArray(), (p, cp) -> p.getGlyph(cp) != null, true);
    for (int i = 0; i < providers.size(); i++) {
      GlyphProvider p = providers.get(i);
      if (!varuBoost$exact(p)) continue;
      for (int cp : selection.owned(i)) {
        if (cp != 32) p.getGlyph(cp);
      }
    }
  }

  public static boolean varuBoost$exact(GlyphProvider p) {
    return FontProviders.exact(p);
  }
}
