// The page's first script: listens and sends the start-up reads before the
// rest of the bundle has been compiled (see lib/early.ts).
import { earlyCalls } from './lib/early';

earlyCalls();
