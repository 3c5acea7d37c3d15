package net.minecraft.client.gui.components.toasts;

import net.minecraft.client.gui.Font;
import net.minecraft.client.gui.GuiGraphicsExtractor;

/** Compile-time stand-in for the game's toast: a card in the toast corner. */
public interface Toast {
  enum Visibility { SHOW, HIDE }

  Visibility getWantedVisibility();

  void update(ToastManager manager, long visibleTime);

  void extractRenderState(GuiGraphicsExtractor graphics, Font font, long visibleTime);

  default int width() {
    return 160;
  }

  default int height() {
    return 32;
  }

  default float xPos(int screenWidth, float visiblePortion) {
    return screenWidth - width() * visiblePortion;
  }

  default float yPos(int index) {
    return index * height();
  }
}
