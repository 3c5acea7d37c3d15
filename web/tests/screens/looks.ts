// Measures what the player sees from the rendered styles: the contrast of
// every piece of text against what is painted behind it, and the colours of a
// button in each of its states.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Locator, Page } from 'playwright-core';

export interface Offender {
  text: string;
  where: string;
  ratio: number;
  needs: number;
  fg: string;
  bg: string;
}

// Runs in the page: every visible element with text of its own, its text
// colour (with the opacity of it and its ancestors) over the backgrounds
// behind it, composited up to the first opaque one (the page's own colour at
// the end). Large text (24px, or 18.66px bold) needs 3:1, the rest 4.5:1.
export function lowContrast(page: Page, root = 'body'): Promise<Offender[]> {
  return page.evaluate((rootSelector) => {
    type RGBA = [number, number, number, number];
    const parse = (c: string): RGBA => {
      const m = c.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p[3] ?? 1];
    };
    const over = (top: RGBA, under: RGBA): RGBA => {
      const a = top[3] + under[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const lum = (c: RGBA) => {
      const ch = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    const ratio = (a: RGBA, b: RGBA) => {
      const [x, y] = [lum(a), lum(b)];
      return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
    };
    const pageBg = parse(getComputedStyle(document.body).backgroundColor);
    const behind = (el: Element): RGBA => {
      const layers: RGBA[] = [];
      for (let e: Element | null = el; e; e = e.parentElement) {
        const st = getComputedStyle(e);
        const bg = parse(st.backgroundColor);
        const op = Number(st.opacity);
        if (bg[3] > 0) layers.push([bg[0], bg[1], bg[2], bg[3] * op]);
        if (bg[3] >= 1 && op >= 1) break;
      }
      return layers.reduceRight<RGBA>((under, top) => over(top, under), [...pageBg.slice(0, 3), 1] as RGBA);
    };
    const opacity = (el: Element) => {
      let o = 1;
      for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const describe = (el: Element) => {
      const id = el.closest('[data-testid]')?.getAttribute('data-testid');
      return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}${id ? ` in ${id}` : ''}`;
    };
    const out: Offender[] = [];
    const rootEl = document.querySelector(rootSelector) ?? document.body;
    for (const el of rootEl.querySelectorAll('*')) {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim()).map((n) => n.textContent!.trim());
      if (!own.length || el.closest('[aria-hidden=true]') || ['SCRIPT', 'STYLE', 'OPTION'].includes(el.tagName)) continue;
      const st = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      if (st.visibility !== 'visible' || box.width === 0 || box.height === 0 || st.color === 'transparent') continue;
      const bg = behind(el);
      const fg0 = parse(st.color);
      const fg = over([fg0[0], fg0[1], fg0[2], fg0[3] * opacity(el)], bg);
      const size = parseFloat(st.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(st.fontWeight) >= 700);
      const needs = large ? 3 : 4.5;
      const r = ratio(fg, bg);
      if (r < needs - 0.005)
        out.push({ text: own.join(' ').slice(0, 40), where: describe(el), ratio: Math.round(r * 100) / 100, needs, fg: st.color, bg: `rgb(${bg.slice(0, 3).map(Math.round).join(', ')})` });
    }
    return out;
  }, root);
}

export interface ButtonLook {
  state: string;
  fg: string;
  bg: string;
  ratio: number;
}

// A button's text and background colours and their contrast, as painted now.
export function buttonLook(b: Locator, state: string): Promise<ButtonLook> {
  return b.evaluate((el, st) => {
    const parse = (c: string) => (c.match(/[\d.]+/g) ?? []).map(Number);
    const lum = (c: number[]) => {
      const ch = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    // The button's own background over what is behind it.
    let bg = [0, 0, 0, 0];
    for (let e: Element | null = el; e && (bg[3] ?? 1) < 1; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      const a = c[3] ?? 1;
      if (!c.length || a === 0) continue;
      const top = bg[3] ?? 0;
      const na = top + a * (1 - top);
      bg = [0, 1, 2].map((i) => (bg[i] * top + c[i] * a * (1 - top)) / na).concat(na);
    }
    const fg = parse(getComputedStyle(el).color);
    const fa = fg[3] ?? 1;
    const fgOver = [0, 1, 2].map((i) => fg[i] * fa + bg[i] * (1 - fa));
    const [x, y] = [lum(fgOver), lum(bg)];
    const rgb = (c: number[]) => `rgb(${c.slice(0, 3).map(Math.round).join(', ')})`;
    return { state: st, fg: rgb(fgOver), bg: rgb(bg), ratio: Math.round(((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) * 100) / 100 };
  }, state);
}

// The colour family of a background: which channel leads clearly.
export function hue(rgb: string): 'green' | 'red' | 'neutral' {
  const [r, g, b] = (rgb.match(/\d+/g) ?? []).map(Number);
  if (g > r + 15 && g > b + 10) return 'green';
  if (r > g + 25 && r > b + 25) return 'red';
  return 'neutral';
}

let axeSource: string | undefined;

// Runs axe-core over the page as it is now and returns its serious and
// critical findings. The engine is evaluated over the debugging protocol,
// which the page's content security policy doesn't govern.
// Each finding reads "rule (impact): what it asks, at which elements".
// `rules` runs only those.
// With `rules`, only those run, and their findings of any impact count.
export async function axeFindings(page: Page, rules?: string[]): Promise<string[]> {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  return page.evaluate(async (runOnly) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown, opts: unknown): Promise<{ violations: { id: string; impact: string; help: string; nodes: { target: string[] }[] }[] }> } }).axe;
    const r = await axe.run(document, { resultTypes: ['violations'], ...(runOnly ? { runOnly } : {}) });
    return r.violations
      .filter((v) => runOnly || v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.help}, at ${v.nodes.slice(0, 5).map((n) => n.target.join(' ')).join(' | ')}`);
  }, rules);
}
