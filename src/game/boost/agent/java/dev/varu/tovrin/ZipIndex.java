package dev.varu.tovrin;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.Enumeration;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.WeakHashMap;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The file entries of a zip file with their names sorted, so the entries
 * below a path are found by binary search instead of a scan of the whole
 * zip. Results come back in the zip's own entry order.
 */
public final class ZipIndex {
  private static final Map<ZipFile, ZipIndex> CACHE = Collections.synchronizedMap(new WeakHashMap<>());

  private final String[] names;
  private final ZipEntry[] entries;
  private final int[] positions;

  private ZipIndex(List<ZipEntry> files) {
    Integer[] order = new Integer[files.size()];
    for (int i = 0; i < order.length; i++) order[i] = i;
    Arrays.sort(order, Comparator.comparing(i -> files.get(i).getName()));
    names = new String[order.length];
    entries = new ZipEntry[order.length];
    positions = new int[order.length];
    for (int k = 0; k < order.length; k++) {
      entries[k] = files.get(order[k]);
      names[k] = entries[k].getName();
      positions[k] = order[k];
    }
  }

  /** The index of a zip's file entries (folders left out). */
  public static ZipIndex of(ZipFile zip) {
    List<ZipEntry> files = new ArrayList<>();
    for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
      ZipEntry entry = e.nextElement();
      if (!entry.isDirectory()) files.add(entry);
    }
    return new ZipIndex(files);
  }

  /** One index per open zip file; built outside the lock, the first one stored wins. */
  public static ZipIndex cached(ZipFile zip) {
    ZipIndex index = CACHE.get(zip);
    if (index != null) return index;
    ZipIndex built = of(zip);
    synchronized (CACHE) {
      return CACHE.computeIfAbsent(zip, z -> built);
    }
  }

  /** The entries whose names start with `prefix`, in the zip's entry order. */
  public List<ZipEntry> startingWith(String prefix) {
    int lo = 0;
    int hi = names.length;
    while (lo < hi) {
      int mid = (lo + hi) >>> 1;
      if (names[mid].compareTo(prefix) < 0) lo = mid + 1;
      else hi = mid;
    }
    List<Integer> found = new ArrayList<>();
    for (int k = lo; k < names.length && names[k].startsWith(prefix); k++) found.add(k);
    found.sort(Comparator.comparingInt(k -> positions[k]));
    List<ZipEntry> out = new ArrayList<>(found.size());
    for (int k : found) out.add(entries[k]);
    return out;
  }

  /** The entries below "<path>/" by their full names (a path that is empty or ends in "/" is used as it is). */
  public Map<String, ZipEntry> folder(String path) {
    String prefix = path.isEmpty() || path.endsWith("/") ? path : path + "/";
    Map<String, ZipEntry> out = new LinkedHashMap<>();
    for (ZipEntry e : startingWith(prefix)) out.put(e.getName(), e);
    return out;
  }
}
