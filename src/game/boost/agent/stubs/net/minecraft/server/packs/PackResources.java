package net.minecraft.server.packs;

import java.io.InputStream;

import net.minecraft.resources.Identifier;
import net.minecraft.server.packs.resources.IoSupplier;

/** Compile-time stand-in for the game's pack interface. */
public interface PackResources {
  interface ResourceOutput {
    void accept(Identifier id, IoSupplier<InputStream> resource);
  }
}
