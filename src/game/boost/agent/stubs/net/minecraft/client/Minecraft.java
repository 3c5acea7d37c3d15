package net.minecraft.client;

import net.minecraft.client.gui.Font;
import net.minecraft.client.gui.components.toasts.ToastManager;
import net.minecraft.client.gui.screens.Overlay;
import net.minecraft.client.gui.screens.Screen;
import net.minecraft.client.multiplayer.ClientLevel;

/** Compile-time stand-in for the game object: what the copied code reads. */
public class Minecraft {
  public Font font;
  public ClientLevel level;
  public Screen screen;

  public Overlay getOverlay() {
    return null;
  }

  public ToastManager getToastManager() {
    return null;
  }

  public void execute(Runnable task) {}
}
