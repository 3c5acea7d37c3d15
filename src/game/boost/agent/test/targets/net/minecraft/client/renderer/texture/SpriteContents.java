package net.minecraft.client.renderer.texture;

import java.util.ArrayList;
import java.util.List;

/** Synthetic: a sprite's size, and a record of the mip levels raised (sprite and thread, in start order). */
public class SpriteContents {
  public static final List<String> RAISED = new ArrayList<>();
  private final String name;
  private final int width;
  private final int height;

  public SpriteContents(String name, int width, int height) {
    this.name = name;
    this.width = width;
    this.height = height;
  }

  public int width() {
    return width;
  }

  public int height() {
    return height;
  }

  public void increaseMipLevel(int level) {
    synchronized (RAISED) {
      RAISED.add(name + " " + level + " " + Thread.currentThread().getName());
    }
  }
}
