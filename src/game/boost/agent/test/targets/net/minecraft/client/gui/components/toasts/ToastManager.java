package net.minecraft.client.gui.components.toasts;

import java.util.ArrayList;
import java.util.List;

/** Synthetic: keeps the toasts added. */
public class ToastManager {
  public final List<Toast> toasts = new ArrayList<>();

  public void addToast(Toast toast) {
    toasts.add(toast);
  }
}
