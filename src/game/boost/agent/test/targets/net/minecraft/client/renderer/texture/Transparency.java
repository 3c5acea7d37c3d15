package net.minecraft.client.renderer.texture;

/** Synthetic: whether an image has clear and partly clear pixels. */
public class Transparency {
  private final boolean transparent;
  private final boolean translucent;

  public Transparency(boolean transparent, boolean translucent) {
    this.transparent = transparent;
    this.translucent = translucent;
  }

  public boolean hasTransparent() {
    return transparent;
  }

  public boolean hasTranslucent() {
    return translucent;
  }
}
