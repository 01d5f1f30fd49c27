import { describe, expect, it } from 'vitest';
import resource from '../config/app-resource.json';
import { chooseLanguage, createTexts, fallbackChain, isRightToLeft, loadCatalogue, mergeSlideTexts, shownLanguage } from '../src/i18n';

const files = await loadCatalogue();

const catalogue = mergeSlideTexts(files, resource.locale);
const textsFor = (tag: string | undefined) => createTexts(catalogue, chooseLanguage(tag), 'Orbinet Demo');

describe('catalogue files', () => {
  const keys = Object.keys(files.en);
  it('has 48 languages with the same twelve keys (ar without the title)', () => {
    expect(Object.keys(files)).toHaveLength(48);
    expect(keys).toHaveLength(12);
    for (const [code, table] of Object.entries(files)) {
      const expected = code === 'ar' ? keys.filter((k) => k !== '%{app} Installer') : keys;
      expect(Object.keys(table), code).toEqual(expected);
      for (const text of Object.values(table)) expect(text.trim(), code).not.toBe('');
      if (code !== 'ar') expect(table['%{app} Installer'], code).toContain('%{app}');
    }
  });
});

describe('language choice and fallback', () => {
  it.each([
    ['de-CH', 'de', 'Wird heruntergeladen ...', 'Beenden'],
    ['pt-BR', 'pt', 'A transferir', 'Sair'],
    ['ja-JP', 'ja-JP', 'ダウンロード中', '終了'],
    ['zh-HK', 'zh-HK', 'Downloading', 'Exit'],
    ['zh-CN', 'zh_CN', '正在下载', '退出'],
    ['zh-TW', 'zh_TW', '正在下載', '結束'],
    ['uk-UA', 'uk-UA', 'Завантаження', 'Вийти'],
    ['ar', 'ar', 'جارٍ التنزيل', 'خروج'],
    ['', 'en', 'Downloading', 'Exit'],
    [undefined, 'en', 'Downloading', 'Exit'],
    ['EN-us', 'EN-us', 'Downloading', 'Exit'],
    ['en-GB', 'en', 'Downloading', 'Exit'],
    ['x-!!-?', 'x-!!-?', 'Downloading', 'Exit'],
  ])('%j → %s', (tag, language, downloading, quit) => {
    expect(chooseLanguage(tag)).toBe(language);
    const texts = textsFor(tag);
    expect(texts.t('Downloading')).toBe(downloading);
    expect(texts.t('Quit')).toBe(quit);
  });

  it('walks the tag down to English', () => {
    expect(fallbackChain('ja-JP')).toEqual(['ja-JP', 'ja', 'en']);
    expect(fallbackChain('a-b-c')).toEqual(['a-b-c', 'a-b', 'a', 'en']);
    expect(fallbackChain('zh_CN')).toEqual(['zh_CN', 'en']);
    expect(fallbackChain('en')).toEqual(['en']);
  });

  it('uses the language of the shortened tag, not a neighbour', () => {
    const portuguese = { en: { Retry: 'Retry' }, pt: { Retry: 'pt' }, br: { Retry: 'br' } };
    expect(createTexts(portuguese, chooseLanguage('pt-BR'), 'X').t('Retry')).toBe('pt');
    expect(textsFor('ja-JP').t('Continue')).toBe(files.ja.Continue);
    expect(textsFor('zh-CN').t('OK')).toBe(files.zh_CN.OK);
    expect(textsFor('uk-UA').t('Continue')).toBe(files.uk.Continue);
    expect(textsFor('uk-UA').t('slideItem01')).toBe(resource.locale.uk.slideItem01);
  });

  it('fills the product name in; ar takes the English title', () => {
    expect(textsFor('en').t('%{app} Installer')).toBe('Orbinet Demo Installer');
    expect(textsFor('de').t('%{app} Installer')).toBe('Orbinet Demo - Installateur');
    expect(textsFor('ar').t('%{app} Installer')).toBe('Orbinet Demo Installer');
  });

  it('reads ar, fa and he right to left', () => {
    expect(['ar', 'fa', 'he', 'he-IL', 'de', 'en', 'zh_CN'].map(isRightToLeft)).toEqual([true, true, true, true, false, false, false]);
  });
});

describe('the language the page is named after', () => {
  it('is the one whose texts are shown, not the tag asked for', () => {
    const cases: Array<[string, string]> = [
      ['zh-HK', 'en'],
      ['nb-NO', 'en'],
      ['sr', 'en'],
      ['de-CH', 'de'],
      ['zh-TW', 'zh_TW'],
      ['pt-BR', 'pt'],
      ['ar-EG', 'ar'],
      ['<b>garbage</b>', 'en'],
    ];
    for (const [tag, shown] of cases) expect(shownLanguage(files, chooseLanguage(tag)), tag).toBe(shown);
  });
});

describe('slide texts', () => {
  it('merges per language; a new code becomes a language; a missing key falls back to English', () => {
    const merged = mergeSlideTexts(files, {
      en: { slideItem00: 'Hello', slideItem01: 'Second' },
      de: { slideItem00: 'Hallo' },
      sr: { slideItem00: 'Здраво' },
      broken: 'not a table',
    });
    expect(createTexts(merged, 'de', 'X').t('slideItem00')).toBe('Hallo');
    expect(createTexts(merged, 'de', 'X').t('slideItem01')).toBe('Second');
    expect(createTexts(merged, 'de', 'X').t('Continue')).toBe('Weiter');
    expect(createTexts(merged, 'sr', 'X').t('slideItem00')).toBe('Здраво');
    expect(createTexts(merged, 'sr', 'X').t('Retry')).toBe('Retry');
  });

  it('copes with no locale at all', () => {
    expect(createTexts(mergeSlideTexts(files, undefined), 'en', 'X').t('slideItem00')).toBe('slideItem00');
  });
});

describe('messages from the native side', () => {
  it.each([
    'Failed to parse yml: bad indentation at line 3.',
    'ns:key.with.dots',
    'download failed: %{app} $t(Retry) {{app}} <b>bold</b> &amp;',
    'x'.repeat(10_000),
    '',
  ])('shows %j exactly as written', (message) => {
    expect(textsFor('de').show(message)).toBe(message);
  });

  it('translates a message that is a key', () => {
    expect(textsFor('de').show('Retry')).toBe('Wiederholen');
  });
});
