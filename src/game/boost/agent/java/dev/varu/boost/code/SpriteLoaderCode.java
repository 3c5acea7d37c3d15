package dev.varu.boost.code;

import java.util.Collection;
import java.util.function.Consumer;

import dev.varu.tovrin.Mipmaps;
import net.minecraft.client.renderer.texture.SpriteContents;
import net.minecraft.client.renderer.texture.TextureAtlasSprite;

/** Copied into the sprite loader: the sprites' mip levels raised in parallel, largest sprite first. */
public final class SpriteLoaderCode {
  private SpriteLoaderCode() {}

  public static void varuBoost$increaseMipLevels(Collection<TextureAtlasSprite> sprites, Consumer<TextureAtlasSprite> raise) {
    Mipmaps.increaseMipLevels(sprites, raise, SpriteLoaderCode::varuBoost$size);
  }

  public static int varuBoost$size(TextureAtlasSprite sprite) {
    SpriteContents contents = sprite.contents();
    return contents.width() * contents.height();
  }
}
