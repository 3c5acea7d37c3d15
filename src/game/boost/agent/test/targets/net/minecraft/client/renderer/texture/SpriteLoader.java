package net.minecraft.client.renderer.texture;

import java.util.Collection;

/** Synthetic: shaped like the game's sprite loader where the edit touches it; raises the sprites' mip levels one by one. */
public class SpriteLoader {
  public void prepareMipLevels(Collection<TextureAtlasSprite> sprites, int mipLevel) {
    if (mipLevel <= 0) return;
    sprites.forEach(sprite -> sprite.contents().increaseMipLevel(mipLevel));
  }
}
