// The projects a health problem names by id ("fabric-api"): their titles and
// Modrinth ids, read once per page from Modrinth, so a problem reads "needs
// Fabric API" and offers to install it.
import { call } from './commands';
import { normalizeError } from './bridge';
import type { Why } from './types';

export interface NamedProject {
  id: string;
  title: string;
}

// What Modrinth said of an id: its project, or that it has none (`missing`);
// neither when it couldn't be asked.
export interface ProjectLookup {
  project?: NamedProject;
  missing?: boolean;
}
const known = new Map<string, Promise<ProjectLookup>>();

// The missing dependency a problem asks for, when installing it is the fix.
export function missingDependency(why: Why): string | null {
  return why.code === 'needs' && why.found === undefined ? why.dependency : null;
}

// The project of a mod id, or null when Modrinth has none (a mod from
// elsewhere, or no connection: the id stays as it is).
export function projectOf(id: string): Promise<NamedProject | null> {
  return lookupProject(id).then((l) => l.project ?? null);
}

// The same look-up, telling an id Modrinth doesn't know (kept) from one it
// couldn't be asked about (asked again next time).
export function lookupProject(id: string): Promise<ProjectLookup> {
  let p = known.get(id);
  if (!p) {
    p = call('modrinth_project', { idOrSlug: id }).then(
      (v): ProjectLookup => ({ project: { id: v.id, title: v.title } }),
      (e): ProjectLookup => {
        const err = normalizeError(e);
        if (err.kind === 'command' && err.error.code === 'not_found') return { missing: true };
        known.delete(id);
        return {};
      },
    );
    known.set(id, p);
  }
  return p;
}

// The problem with the dependency named by its title.
export function withTitle(why: Why, titles: Record<string, string>): Why {
  if ('dependency' in why && titles[why.dependency]) return { ...why, dependency: titles[why.dependency] } as Why;
  return why;
}

// The name of the mod a problem is about, to mark its row.
export function problemMod(why: Why): string | null {
  if (!('mod' in why) || why.mod === undefined) return null;
  return typeof why.mod === 'string' ? why.mod : why.mod.name;
}
