// The product's two configuration documents and the one rule by which every product value is read.
import appInfoJson from '@product/app-info.json';
import appResourceJson from '@product/app-resource.json';

// Values for this platform live under this key of the product configuration.
export const PLATFORM_KEY = 'mac';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type AppInfo = Record<string, Json | undefined>;

export interface SlidePos {
  left: number;
  top: number;
  right: number;
  bottom?: number;
}
export interface Slide {
  name: string;
  image: string;
  fontSize: number;
  textColor: string;
  width: number;
  height: number;
  pos: SlidePos;
}
export interface AppResource {
  theme?: string;
  window?: { width: number; height: number };
  swiper?: Slide[];
  locale?: Record<string, Record<string, string>>;
}

// A top-level value wins when it is set (JSON's falsy values: null, false, 0, ""); otherwise the
// platform object's value of the same key.
export function lookup(info: AppInfo, key: string): Json | undefined {
  const top = own(info, key);
  if (top) return top;
  const platform = own(info, PLATFORM_KEY);
  if (platform && typeof platform === 'object' && !Array.isArray(platform)) return own(platform, key);
  return undefined;
}

// Only the document's own members count, never those every object inherits.
function own(object: Record<string, Json | undefined>, key: string): Json | undefined {
  return Object.hasOwn(object, key) ? object[key] : undefined;
}

// A product value as command text: missing or non-text values become "" and the native side
// answers for them.
export function lookupText(info: AppInfo, key: string): string {
  const value = lookup(info, key);
  return typeof value === 'string' ? value : '';
}

export const appInfo = appInfoJson as AppInfo;
declare const __ORBINET_THEME__: string;
export const appResource: AppResource = __ORBINET_THEME__
  ? { ...(appResourceJson as AppResource), theme: __ORBINET_THEME__ }
  : (appResourceJson as AppResource);
