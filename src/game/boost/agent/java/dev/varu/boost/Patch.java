package dev.varu.boost;

import java.util.List;

import org.objectweb.asm.tree.ClassNode;

/** One patch: its id, the game class it edits, its feature, and its plan. */
abstract class Patch {
  final String id;
  final String owner;
  final String feature;

  Patch(String id, String owner, String feature) {
    this.id = id;
    this.owner = owner;
    this.feature = feature;
  }

  /** The edits for `target` (the class at hand), or a refusal. Plans only look; edits change. */
  abstract List<Edit> plan(ClassNode target, Context context) throws Skip;

  @Override
  public String toString() {
    return id;
  }
}
