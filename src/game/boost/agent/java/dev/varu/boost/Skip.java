package dev.varu.boost;

/** A patch's refusal: why it can't apply and, when a mod's mixin is in the way, that mixin's class. */
final class Skip extends Exception {
  private static final long serialVersionUID = 1L;

  final String reason;
  final String mixin;

  Skip(String reason) {
    this(reason, null);
  }

  Skip(String reason, String mixin) {
    super(reason, null, false, false);
    this.reason = reason;
    this.mixin = mixin;
  }
}
