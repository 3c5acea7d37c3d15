package net.minecraft.client.gui.screens;

import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.components.LogoRenderer;

/** Synthetic: shaped like the game's title screen where the edits touch it. */
public class TitleScreen {
  private final boolean fading;
  private final LogoRenderer logoRenderer;

  public TitleScreen(boolean fading, LogoRenderer logoRenderer) {
    this.fading = fading;
    this.logoRenderer = logoRenderer == null ? new LogoRenderer() : logoRenderer;
  }

  public boolean fades() {
    return fading;
  }

  public void extractRenderState(GuiGraphicsExtractor g, int mouseX, int mouseY, float partial) {
    g.fill(0, 0, g.guiWidth(), g.guiHeight(), fading ? 0x80000000 : 0xFF000000);
  }
}
