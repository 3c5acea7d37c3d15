package net.minecraft.client.main;

import java.util.ArrayList;
import java.util.List;

import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.components.LogoRenderer;
import net.minecraft.client.gui.screens.LoadingOverlay;
import net.minecraft.client.gui.screens.TitleScreen;

/** Synthetic game: drives the edited classes and prints what they did, one "key=value" per line. */
public class Main {
  static final class Recorder extends GuiGraphicsExtractor {
    final List<String> calls = new ArrayList<>();

    @Override
    public int guiWidth() {
      return 320;
    }

    @Override
    public int guiHeight() {
      return 240;
    }

    @Override
    public void fill(int x0, int y0, int x1, int y1, int color) {
      calls.add("fill " + x0 + " " + y0 + " " + x1 + " " + y1 + " " + Integer.toHexString(color));
    }

    @Override
    public void blit(Object texture, int x, int y, int width, int height) {
      calls.add("blit " + texture);
    }
  }

  public static void main(String[] args) {
    Minecraft mc = new Minecraft();
    LoadingOverlay overlay = new LoadingOverlay(mc, true, 0.5F);
    overlay.start(10_000L);
    overlay.loaded = true;
    overlay.now = 10_100L;
    System.out.println("readyToFadeOut=" + overlay.isReadyToFadeOut());
    overlay.fadeOutAt(10_100L);
    overlay.now = 10_300L;
    Recorder g = new Recorder();
    overlay.extractRenderState(g, 0, 0, 0.0F);
    System.out.println("overlayClosed=" + (mc.overlayChanges > 0));
    System.out.println("blits=" + g.calls.stream().filter(c -> c.startsWith("blit")).count());
    System.out.println("background=" + g.calls.get(0));
    g.calls.stream().filter(c -> c.startsWith("fill")).skip(1).forEach(c -> System.out.println("bar=" + c));

    TitleScreen title = new TitleScreen(true, new LogoRenderer());
    System.out.println("titleFades=" + title.fades());
    title.extractRenderState(g, 0, 0, 0.0F);
    title.extractRenderState(g, 0, 0, 0.0F);
    System.out.println("done");
  }
}
