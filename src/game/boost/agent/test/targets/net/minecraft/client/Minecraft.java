package net.minecraft.client;

import java.util.ArrayList;
import java.util.List;

import net.minecraft.client.gui.Font;
import net.minecraft.client.gui.components.toasts.ToastManager;
import net.minecraft.client.gui.screens.Overlay;
import net.minecraft.client.gui.screens.Screen;
import net.minecraft.client.multiplayer.ClientLevel;

/** Synthetic: the game object the overlay closes itself through, with the toasts and the main thread's tasks. */
public class Minecraft {
  public final Options options = new Options();
  public final Font font = new Font();
  public ClientLevel level;
  public Screen screen;
  public Overlay overlay;
  public int overlayChanges;
  private final ToastManager toasts = new ToastManager();
  private final List<Runnable> tasks = new ArrayList<>();

  public void setOverlay(Overlay overlay) {
    this.overlay = overlay;
    overlayChanges++;
  }

  public Overlay getOverlay() {
    return overlay;
  }

  public ToastManager getToastManager() {
    return toasts;
  }

  public synchronized void execute(Runnable task) {
    tasks.add(task);
  }

  /** Runs the tasks handed to the main thread so far. */
  public void runTasks() {
    List<Runnable> now;
    synchronized (this) {
      now = new ArrayList<>(tasks);
      tasks.clear();
    }
    now.forEach(Runnable::run);
  }
}
