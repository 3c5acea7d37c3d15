package net.minecraft.client.renderer.texture;

/** Synthetic: a sprite of a texture atlas. */
public class TextureAtlasSprite {
  private final SpriteContents contents;

  public TextureAtlasSprite(SpriteContents contents) {
    this.contents = contents;
  }

  public SpriteContents contents() {
    return contents;
  }
}
