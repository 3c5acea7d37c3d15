package net.minecraft.client.gui.screens;

/** Compile-time stand-in for a screen of the game. */
public class Screen {}
