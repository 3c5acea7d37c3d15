// Start-up order: listeners first, then the start-up reads in parallel, then
// `app_ready` (always, even when something before it failed: the window
// stays hidden until then), then the tray texts and the UI language.
import { call } from './commands';
import { startEvents, on } from './events';
import { instances } from './instances';
import { tasks } from './tasks';
import { accounts, appInfo, settings } from './session';
import { resolveLanguage, t, useLanguage } from './phrases';
import { showError } from './ui';
import type { Settings } from './types';

// The theme setting on the root element, and the scheme it comes to
// (`data-scheme`, which the colours key on): "system" follows the desktop's
// preference, also when it changes later.
let systemScheme: MediaQueryList | null = null;

export function applyTheme(s: Settings): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = s.theme === 'light' || s.theme === 'dark' ? s.theme : 'system';
  if (!systemScheme && typeof matchMedia === 'function') {
    systemScheme = matchMedia('(prefers-color-scheme: light)');
    systemScheme.addEventListener('change', applyScheme);
  }
  applyScheme();
}

function applyScheme(): void {
  const root = document.documentElement;
  const theme = root.dataset.theme;
  root.dataset.scheme = theme === 'light' || theme === 'dark' ? theme : systemScheme?.matches ? 'light' : 'dark';
}

// Sends the tray texts and the UI language for the current settings.
export async function applyLanguage(s: Settings): Promise<void> {
  const tag = resolveLanguage(s.language, typeof navigator === 'undefined' ? 'en' : navigator.language);
  useLanguage(tag);
  const [tray, language] = await Promise.allSettled([
    call('tray_words', { open: t('trayOpen'), quit: t('trayQuit') }),
    call('app_language', { language: tag }),
  ]);
  if (tray.status === 'rejected') showError(tray.reason);
  // The back end only uses the language for its own records: nothing the
  // user could act on if it fails.
  if (language.status === 'rejected') console.warn('app_language failed', language.reason);
}

export async function startUp(firstPaint: () => Promise<void> = async () => {}): Promise<void> {
  let loaded: Settings = {};
  try {
    on('accounts_changed', (view) => accounts.set(view));
    await startEvents();
    const since = instances.mark();
    const [s, info, list, insts, accs] = await Promise.allSettled([
      call('settings_get'),
      call('app_info'),
      call('tasks_list'),
      call('instance_list'),
      call('accounts_list'),
    ]);
    if (s.status === 'fulfilled') {
      loaded = s.value;
      settings.set(s.value);
      applyTheme(s.value);
    }
    if (info.status === 'fulfilled') appInfo.set(info.value);
    if (list.status === 'fulfilled') tasks.seed(list.value);
    if (insts.status === 'fulfilled') instances.answered(insts.value, since);
    if (accs.status === 'fulfilled') accounts.set(accs.value);
    for (const r of [s, info, list, insts, accs]) if (r.status === 'rejected') showError(r.reason);
    await firstPaint();
  } catch (e) {
    showError(e);
  } finally {
    try {
      await call('app_ready');
    } catch (e) {
      showError(e);
    }
  }
  await applyLanguage(loaded);
}
