// The few texts the shell shows, per UI language; English is the fallback.
export interface Words {
  trayOpen: string;
  trayQuit: string;
  minimize: string;
  maximize: string;
  close: string;
}

const words: Record<string, Words> = {
  en: {
    trayOpen: 'Open Varu Launcher',
    trayQuit: 'Quit Varu Launcher',
    minimize: 'Minimize',
    maximize: 'Maximize',
    close: 'Close',
  },
  fr: {
    trayOpen: 'Ouvrir Varu Launcher',
    trayQuit: 'Quitter Varu Launcher',
    minimize: 'Réduire',
    maximize: 'Agrandir',
    close: 'Fermer',
  },
  de: {
    trayOpen: 'Varu Launcher öffnen',
    trayQuit: 'Varu Launcher beenden',
    minimize: 'Minimieren',
    maximize: 'Maximieren',
    close: 'Schließen',
  },
};

export function wordsFor(language: string): Words {
  const base = language.toLowerCase().split('-')[0];
  return words[base] ?? words.en;
}
