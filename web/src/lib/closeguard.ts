// Closing the window or quitting while a screen holds an edit that isn't
// saved: the screen holds the close while it has one, and the back end then
// asks the page first ("close_asked") and waits for the answer. The page
// acknowledges at once ("asking"), so the back end's bounded wait knows it
// is alive, then answers with the user's choice ("close" or "stay"). One
// holder at a time: the screen shown.
import { call } from './commands';
import { showError } from './ui';
import type { CloseAsked } from './types';

export interface CloseHolder {
  // Puts the question to the user; the holder later calls `answerClose`.
  ask: (quit: boolean) => void;
}

let holder: CloseHolder | null = null;

function sendHeld(held: boolean): void {
  call('window_close_hold', { held }).catch(showError);
}

export function holdClose(h: CloseHolder): () => void {
  holder = h;
  sendHeld(true);
  return () => {
    if (holder !== h) return;
    holder = null;
    sendHeld(false);
  };
}

export function answerClose(answer: 'asking' | 'close' | 'stay'): void {
  call('window_close_answer', { answer }).catch(showError);
}

// The back end's question: a holder asks the user, else the close goes on.
export function closeAsked(ev: CloseAsked): void {
  const h = holder;
  if (!h) return answerClose('close');
  answerClose('asking');
  h.ask(ev.quit);
}
