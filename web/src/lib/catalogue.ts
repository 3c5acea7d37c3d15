// The maker's catalogue as the page keeps it: games (asked first without
// waiting, then with `wait` behind a refresh), the joined map, news and the
// store; warming a game's instance up ahead of a play; playing one.
import { writable, get } from 'svelte/store';
import { call } from './commands';
import { normalizeError } from './bridge';
import { SHOWN_BY_EVENT } from './play';
import { showError } from './ui';
import { varuAccount } from './varu';
import type { JoinedMap, NewsItem, Settings, StoreItem, VaruGame } from './types';

export interface Catalogue {
  games: VaruGame[] | null;
  joined: JoinedMap;
  news: NewsItem[] | null;
  store: StoreItem[] | null;
}

export const catalogue = writable<Catalogue>({ games: null, joined: {}, news: null, store: null });

// None of the lists fails; a refusal still leaves an empty list, not a spinner.
async function fill<K extends keyof Catalogue>(key: K, ask: () => Promise<Catalogue[K]>, empty: Catalogue[K]): Promise<void> {
  let value = empty;
  try {
    value = await ask();
  } catch (e) {
    showError(e);
  }
  catalogue.update((c) => ({ ...c, [key]: value }));
}

export function loadGames(wait = false): Promise<void> {
  return fill('games', () => call('varu_games', wait ? { wait: true } : {}), []);
}
export function loadJoined(): Promise<void> {
  return fill('joined', () => call('varu_joined'), {});
}
export function loadNews(): Promise<void> {
  return fill('news', () => call('varu_news'), []);
}
export function loadStore(): Promise<void> {
  return fill('store', () => call('varu_store'), []);
}

// Asks the service again whether it answers (the account's view says), then
// the lists it feeds; what the service answers shows in them.
export async function retryService(lists: (() => Promise<void>)[]): Promise<void> {
  try {
    varuAccount.event(await call('varu_account_refresh'));
  } catch (e) {
    console.warn('varu_account_refresh failed', e);
  }
  await Promise.all(lists.map((load) => load()));
}

// The news the user hid are left out.
export function visibleNews(news: NewsItem[], s: Settings): NewsItem[] {
  const muted = new Set(Array.isArray(s.mutedNews) ? (s.mutedNews as string[]) : []);
  return news.filter((n) => !muted.has(n.id));
}

export function gamesShown(s: Settings): boolean {
  return s.showVaruGames !== false;
}

// A game's instance is warmed up once per page: on hover or select.
const prepared = new Set<string>();
export function prepare(gameId: string): void {
  if (prepared.has(gameId)) return;
  prepared.add(gameId);
  // Only a head start: the play itself does the same work and says why it fails.
  call('varu_prepare', { gameId }).catch((e) => {
    prepared.delete(gameId);
    console.warn('varu_prepare failed', normalizeError(e));
  });
}

// Plays a catalogue game, one call at a time per game. `launch_refused` and
// `launch_blocked` come as events with their own dialogs.
export const playing = writable<Record<string, boolean>>({});

export async function playGame(gameId: string, src: string): Promise<void> {
  if (get(playing)[gameId]) return;
  playing.update((p) => ({ ...p, [gameId]: true }));
  try {
    await call('varu_play', { gameId, src });
    await loadJoined();
  } catch (e) {
    const err = normalizeError(e);
    if (!(err.kind === 'command' && SHOWN_BY_EVENT.has(err.error.code))) showError(err);
  } finally {
    playing.update((p) => ({ ...p, [gameId]: false }));
  }
}
