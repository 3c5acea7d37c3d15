package net.minecraft.server.packs.resources;

import java.io.IOException;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/** Compile-time stand-in for the game's opener of a resource. */
public interface IoSupplier<T> {
  T get() throws IOException;

  static IoSupplier<java.io.InputStream> create(ZipFile zip, ZipEntry entry) {
    return () -> zip.getInputStream(entry);
  }
}
