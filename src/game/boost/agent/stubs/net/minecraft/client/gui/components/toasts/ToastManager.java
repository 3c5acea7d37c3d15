package net.minecraft.client.gui.components.toasts;

/** Compile-time stand-in for the game's toasts. */
public class ToastManager {
  public void addToast(Toast toast) {}
}
