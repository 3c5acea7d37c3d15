// A transport that answers every call with its name and a count (or with
// `answers[command]`), and records the calls as "command {args}"; the page
// opens at `hash`.
export function countingTransport(hash: string, answers: Record<string, unknown> = {}): string[] {
  const sent: string[] = [];
  const g = globalThis as unknown as { window: unknown; location: unknown };
  g.location = { hash };
  g.window = {
    __VARU__: {
      invoke(command: string, args: Record<string, unknown>) {
        sent.push(`${command} ${JSON.stringify(args)}`);
        return Promise.resolve(command in answers ? answers[command] : `${command} #${sent.length}`);
      },
      listen: () => Promise.resolve(() => {}),
    },
  };
  return sent;
}
