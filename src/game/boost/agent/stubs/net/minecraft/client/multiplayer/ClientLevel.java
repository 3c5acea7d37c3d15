package net.minecraft.client.multiplayer;

/** Compile-time stand-in for the level the player is in. */
public class ClientLevel {}
