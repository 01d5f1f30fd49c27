import { useEffect, useState } from 'preact/hooks';
import type { Installer, Screen } from '../installer';

// The installer's screen state, re-rendered on every change.
export function useScreen(installer: Installer): Screen {
  const [screen, setScreen] = useState(installer.screen);
  useEffect(() => installer.watch(setScreen), [installer]);
  return screen;
}
