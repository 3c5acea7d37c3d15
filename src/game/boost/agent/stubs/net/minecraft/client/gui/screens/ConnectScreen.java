package net.minecraft.client.gui.screens;

/** Compile-time stand-in for the screen shown while connecting to a server. */
public class ConnectScreen extends Screen {}
