// The four colour themes, applied as CSS variables on the document root.
// Button colours are darkened within their hue to 4.5:1 with white text (WCAG AA); the progress
// bars keep the theme's own brighter colour.
export const THEMES = {
  blue: {
    '--primary-color': '#052D62',
    '--focus-ring': '#052D62',
    '--header-bg-color': '#f5faff',
    '--win-title': 'rgba(0, 0, 0, .9)',
    '--primary-btn-default': '#0374E7',
    '--primary-btn-hover': '#0072D5',
    '--primary-btn-active': '#0064D6',
    '--primary-btn-disabled': '#82CDFF',
    '--win-close-hover': '#D9D9D9',
    '--win-close-active': '#BFBFBF',
    '--progress-bar-color': '#0781FC',
    '--progress-bg-color': '#E1F1FF',
  },
  green: {
    '--primary-color': '#1F382B',
    '--focus-ring': '#1F382B',
    '--header-bg-color': '#E6FEF2',
    '--win-title': 'rgba(0, 0, 0, .9)',
    '--primary-btn-default': '#07884A',
    '--primary-btn-hover': '#15663C',
    '--primary-btn-active': '#006738',
    '--primary-btn-disabled': '#7EEDAC',
    '--win-close-hover': '#D9D9D9',
    '--win-close-active': '#BFBFBF',
    '--progress-bar-color': '#0BC86C',
    '--progress-bg-color': '#CFE7DB',
  },
  orange: {
    '--primary-color': '#3D3024',
    '--focus-ring': '#3D3024',
    '--header-bg-color': '#FFF6F2',
    '--win-title': 'rgba(0, 0, 0, .9)',
    '--primary-btn-default': '#B85E00',
    '--primary-btn-hover': '#A35A00',
    '--primary-btn-active': '#8F4500',
    '--primary-btn-disabled': '#FFCC7A',
    '--win-close-hover': '#D9D9D9',
    '--win-close-active': '#BFBFBF',
    '--progress-bar-color': '#FD8200',
    '--progress-bg-color': '#FFEFDE',
  },
  cyan: {
    '--primary-color': '#1F382B',
    '--focus-ring': '#1F382B',
    '--header-bg-color': '#f5feff',
    '--win-title': 'rgba(0, 0, 0, .9)',
    '--primary-btn-default': '#158578',
    '--primary-btn-hover': '#157066',
    '--primary-btn-active': '#0E635C',
    '--primary-btn-disabled': '#ECFEFB',
    '--win-close-hover': '#D9D9D9',
    '--win-close-active': '#BFBFBF',
    '--progress-bar-color': '#20CDB9',
    '--progress-bg-color': '#B8F9F1',
  },
} as const satisfies Record<string, Record<string, string>>;

export type ThemeVariables = Record<keyof (typeof THEMES)['blue'], string>;

// The configured theme's name, "blue" when none is set. Pictures are looked up under this name
// even when it is not one of the four.
export function themeName(theme: unknown): string {
  return typeof theme === 'string' && theme !== '' ? theme : 'blue';
}

// An unknown name gets the blue colours.
export function themeVariables(name: string): ThemeVariables {
  return Object.hasOwn(THEMES, name) ? THEMES[name as keyof typeof THEMES] : THEMES.blue;
}

export function applyTheme(root: HTMLElement, name: string): void {
  for (const [variable, value] of Object.entries(themeVariables(name))) {
    root.style.setProperty(variable, value);
  }
}
