package net.minecraft.client;

import net.minecraft.client.gui.screens.Overlay;

/** Synthetic: the game object the overlay closes itself through. */
public class Minecraft {
  public final Options options = new Options();
  public Overlay overlay;
  public int overlayChanges;

  public void setOverlay(Overlay overlay) {
    this.overlay = overlay;
    overlayChanges++;
  }
}
