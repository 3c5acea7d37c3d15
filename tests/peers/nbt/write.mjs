// Writes the NBT document read as JSON from standard input, in
// prismarine-nbt's typed form ({type: 'compound', name, value}), to the file
// given as the first argument: uncompressed and big-endian, as the game
// writes servers.dat.
import { readFileSync, writeFileSync } from 'node:fs';
import nbt from 'prismarine-nbt';

writeFileSync(process.argv[2], nbt.writeUncompressed(JSON.parse(readFileSync(0, 'utf8')), 'big'));
