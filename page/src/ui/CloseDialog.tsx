import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { Texts } from '../i18n';
import { CloseIcon, InfoIcon } from './icons';

// A real modal: focus moves in and stays until it closes, then goes back where it was.
export function CloseDialog({ texts, onContinue, onQuit }: { texts: Texts; onContinue: () => void; onQuit: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const continueButton = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    continueButton.current?.focus();
    return () => previous?.focus?.();
  }, []);

  // On the document, not the dialog: a click on the dialog's text takes the focus off its
  // buttons, and Escape and the trap must still hold.
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKeyDown(event);
    document.addEventListener('keydown', listener);
    return () => document.removeEventListener('keydown', listener);
  });

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onContinue();
    } else if (event.key === 'Tab' && dialog.current) {
      const focusable = [...dialog.current.querySelectorAll<HTMLElement>('button')];
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      const inside = focusable.includes(document.activeElement as HTMLElement);
      if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  return (
    <div class="mask" onClick={(event) => event.target === event.currentTarget && onContinue()}>
      <div
        class="dialog"
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="close-dialog-text"
      >
        <div class="dialog-header">
          <span class="dialog-title" />
          {/* For the pointer: the keyboard and screen readers have Continue, which does the same. */}
          <button type="button" class="dialog-close" tabIndex={-1} aria-hidden="true" onClick={onContinue}>
            <CloseIcon />
          </button>
        </div>
        <div class="dialog-body">
          <InfoIcon />
          <span id="close-dialog-text">{texts.t('Are you sure you want to exit the installation ?')}</span>
        </div>
        <div class="dialog-footer">
          <button type="button" class="button plain" id="quit" onClick={onQuit}>
            {texts.t('Quit')}
          </button>
          <button type="button" class="button primary" id="continue" ref={continueButton} onClick={onContinue}>
            {texts.t('Continue')}
          </button>
        </div>
      </div>
    </div>
  );
}
