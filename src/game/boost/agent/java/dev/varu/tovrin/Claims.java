package dev.varu.tovrin;

/**
 * Who holds a loading feature: the owner written in the JVM system property
 * "tovrin.claim.<feature>". First come, first served; given back by clearing.
 */
public final class Claims {
  private Claims() {}

  public static String property(String feature) {
    return "tovrin.claim." + feature;
  }

  /** The owner holding the feature, or null. */
  public static String holder(String feature) {
    String v = System.getProperty(property(feature));
    return v == null || v.isEmpty() ? null : v;
  }

  /** Takes the feature for `owner` when nobody holds it; gives the holder afterwards. */
  public static synchronized String claim(String feature, String owner) {
    String holder = holder(feature);
    if (holder != null) return holder;
    System.setProperty(property(feature), owner);
    return owner;
  }

  /** Gives the feature back when `owner` holds it. */
  public static synchronized void release(String feature, String owner) {
    if (owner.equals(holder(feature))) System.clearProperty(property(feature));
  }
}
