// The text catalogue: one table per language code, the system language's choice and the
// fallback chain, and the product's slide texts merged in.
import i18next, { type i18n } from 'i18next';

export type Table = Record<string, string>;
export type Catalogue = Record<string, Table>;

import english from '../lang/en.json';

const loaders = import.meta.glob<Table>(['../lang/*.json', '!../lang/en.json'], { import: 'default' });
const codeOf = (path: string) => path.replace(/^.*\/([^/]+)\.json$/, '$1');

// The lang/<code>.json tables of the given codes (every one when none are given). English, the
// end of every fallback chain, is part of the page; every other language is a chunk of its own,
// so a start loads only the languages its chain can reach, and an English start none.
export async function loadCatalogue(codes?: string[]): Promise<Catalogue> {
  const wanted = Object.entries(loaders).filter(([path]) => !codes || codes.includes(codeOf(path)));
  const tables = await Promise.all(wanted.map(async ([path, load]) => [codeOf(path), await load()] as const));
  return { en: english, ...Object.fromEntries(tables) };
}

const RTL = new Set(['ar', 'fa', 'he']);

// The language for a system language tag such as "en-US", "ja" or "zh-CN".
export function chooseLanguage(tag: string | null | undefined): string {
  if (!tag) return 'en';
  if (tag === 'zh-CN') return 'zh_CN';
  if (tag === 'zh-TW') return 'zh_TW';
  for (const code of ['en', 'fr', 'de', 'it', 'es', 'pt']) {
    if (tag.startsWith(code)) return code;
  }
  return tag;
}

// Where a key is looked for: the language, then the language with its last "-" part dropped,
// repeatedly, then English.
export function fallbackChain(language: string): string[] {
  const chain: string[] = [];
  for (let code = language; code; code = code.includes('-') ? code.slice(0, code.lastIndexOf('-')) : '') {
    chain.push(code);
  }
  if (!chain.includes('en')) chain.push('en');
  return chain;
}

// Copies each language's slide texts into the catalogue; a code it lacks becomes a new language.
export function mergeSlideTexts(catalogue: Catalogue, locale: unknown): Catalogue {
  const merged: Catalogue = { ...catalogue };
  if (!locale || typeof locale !== 'object') return merged;
  for (const [code, table] of Object.entries(locale as Record<string, unknown>)) {
    if (!table || typeof table !== 'object') continue;
    const texts = Object.fromEntries(
      Object.entries(table as Record<string, unknown>).filter(([, v]) => typeof v === 'string'),
    ) as Table;
    merged[code] = { ...merged[code], ...texts };
  }
  return merged;
}

// The language whose texts are shown for `language`: the first of its fallback chain that the
// catalogue holds (English when none does). It names the page's `lang`.
export function shownLanguage(catalogue: Catalogue, language: string): string {
  return fallbackChain(language).find((code) => Object.hasOwn(catalogue, code)) ?? 'en';
}

export function isRightToLeft(language: string): boolean {
  return RTL.has(language.split(/[-_]/)[0].toLowerCase());
}

export interface Texts {
  // The text of a catalogue key, "%{app}" replaced by the product name.
  t(key: string): string;
  // A text from outside (an error message) shown through the catalogue: its translation when
  // it happens to be a key, otherwise exactly as it came.
  show(text: string): string;
}

export function createTexts(catalogue: Catalogue, language: string, app: string): Texts {
  const chain = fallbackChain(language);
  const instance: i18n = i18next.createInstance();
  void instance.init({
    resources: Object.fromEntries(Object.entries(catalogue).map(([code, table]) => [code, { translation: table }])),
    lng: chain[0],
    fallbackLng: chain.slice(1),
    load: 'currentOnly',
    initAsync: false,
    // Keys and messages are plain phrases: ":" and "." must not split them.
    keySeparator: false,
    nsSeparator: false,
    // The DOM receives texts, never markup, so nothing needs escaping here.
    interpolation: { prefix: '%{', suffix: '}', escapeValue: false },
    showSupportNotice: false,
  } as Parameters<i18n['init']>[0]);
  const t = (key: string) => instance.t(key, { app, defaultValue: key });
  return {
    t,
    show: (text) => (chain.some((code) => instance.exists(text, { lng: code, fallbackLng: false })) ? t(text) : text),
  };
}
