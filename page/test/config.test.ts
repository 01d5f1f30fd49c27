import { describe, expect, it } from 'vitest';
import cases from '../../tests/data/product-lookup-cases.json';
import { lookup, lookupText, type AppInfo } from '../src/config';
import { applyTheme, themeName, themeVariables, THEMES } from '../src/theme';

describe('product value lookup (the table the native side is tested with too)', () => {
  it.each(cases as Array<{ what: string; config: AppInfo; key: string; expected?: unknown }>)('$what', (c) => {
    expect(lookup(c.config, c.key)).toEqual(c.expected);
  });

  it('reads install values as text, "" when there is none', () => {
    expect(lookupText({ name: 5, mac: {} } as AppInfo, 'name')).toBe('');
    expect(lookupText({ mac: { feedURL: 'https://f/' } }, 'feedURL')).toBe('https://f/');
  });
});

describe('themes', () => {
  it.each([
    [undefined, 'blue', 'blue'],
    ['', 'blue', 'blue'],
    [null, 'blue', 'blue'],
    ['green', 'green', 'green'],
    ['orange', 'orange', 'orange'],
    ['cyan', 'cyan', 'cyan'],
    ['purple', 'purple', 'blue'],
    ['toString', 'toString', 'blue'],
  ])('theme %j: pictures under /%s/, colours of %s', (configured, name, colours) => {
    expect(themeName(configured)).toBe(name);
    expect(themeVariables(themeName(configured))).toEqual(THEMES[colours as keyof typeof THEMES]);
  });

  it('sets every variable on the root', () => {
    const set = new Map<string, string>();
    applyTheme({ style: { setProperty: (k: string, v: string) => set.set(k, v) } } as unknown as HTMLElement, 'orange');
    expect(set.get('--primary-btn-default')).toBe('#B85E00');
    expect(set.get('--focus-ring')).toBe('#3D3024');
    expect(set.size).toBe(12);
  });
});
