// Reads an NBT file given as the first argument with prismarine-nbt and
// prints it as simplified JSON (bytes as numbers) on one line.
import { readFileSync } from 'node:fs';
import nbt from 'prismarine-nbt';

const { parsed, type } = await nbt.parse(readFileSync(process.argv[2]));
process.stdout.write(JSON.stringify({ type, value: nbt.simplify(parsed) }) + '\n');
