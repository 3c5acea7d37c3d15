package dev.varu.boost;

import java.util.List;

import org.objectweb.asm.tree.ClassNode;

/** A patch whose edit this build doesn't carry: always refused, so its class stays as the game has it. */
final class Unbuilt extends Patch {
  Unbuilt(String id, String owner, String feature) {
    super(id, owner, feature);
  }

  @Override
  List<Edit> plan(ClassNode target, Context context) throws Skip {
    throw new Skip(id + " isn't in this build of the agent");
  }
}
