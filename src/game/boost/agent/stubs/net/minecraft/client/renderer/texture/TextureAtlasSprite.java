package net.minecraft.client.renderer.texture;

/** Compile-time stand-in for a sprite of a texture atlas. */
public class TextureAtlasSprite {
  public SpriteContents contents() {
    return null;
  }
}
