import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Slide } from '../config';
import type { Texts } from '../i18n';
import type { Installer, Screen } from '../installer';
import { CloseDialog } from './CloseDialog';
import { Slides } from './Slides';
import { useScreen } from './useScreen';

interface Props {
  installer: Installer;
  texts: Texts;
  slides: Slide[];
  theme: string;
}

export function App({ installer, texts, slides, theme }: Props) {
  const screen = useScreen(installer);
  const { progressType } = screen;
  const finished = progressType === 'error' || progressType === 'success';
  return (
    <div id="container" data-view={progressType}>
      {/* Behind an open dialog nothing can be reached, by pointer, keyboard or screen reader. */}
      <div id="header" inert={screen.dialogOpen}>
        {finished ? <Panel screen={screen} texts={texts} theme={theme} /> : <Slides slides={slides} texts={texts} />}
      </div>
      <div id="main" class={`main-${progressType}`} inert={screen.dialogOpen}>
        <Main screen={screen} texts={texts} installer={installer} />
      </div>
      {screen.dialogOpen && (
        <CloseDialog texts={texts} onContinue={() => installer.closeDialog()} onQuit={() => installer.quit()} />
      )}
    </div>
  );
}

function Panel({ screen, texts, theme }: { screen: Screen; texts: Texts; theme: string }) {
  const error = screen.progressType === 'error';
  return (
    <div class={`panel ${error ? 'panel-error' : 'panel-success'}`}>
      <img src={`/${theme}/${error ? 'error.png' : 'succeed.png'}`} width={180} height={120} alt="" />
      {/* The message comes from outside: shown as text, in its own direction. */}
      <p class="panel-text" id="message" dir="auto" role={error ? 'alert' : undefined}>
        {error ? texts.show(screen.msg) : ''}
      </p>
    </div>
  );
}

function Main({ screen, texts, installer }: { screen: Screen; texts: Texts; installer: Installer }) {
  const retry = useRef<HTMLButtonElement>(null);
  const { progressType, dialogOpen } = screen;
  // Retry takes the focus, but never from an open dialog: it gets it once the dialog closes.
  useLayoutEffect(() => {
    if (progressType === 'error' && !dialogOpen) retry.current?.focus();
  }, [progressType, dialogOpen]);

  switch (progressType) {
    case 'getInfo':
      return (
        <p class="waiting">
          {texts.t('Getting installation information')}, {texts.t('please be patient...')}
        </p>
      );
    case 'download':
    case 'install':
      return (
        <div class="progress-area">
          <div
            class="progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(screen.progress)}
            aria-labelledby="install-info"
          >
            <div class="progress-fill" style={{ width: `${screen.progress}%` }} />
          </div>
          <div class="status-row">
            <span id="install-info">{screen.installInfo}</span>
            <span id="download-speed" dir="ltr">{progressType === 'download' ? screen.downloadSpeed : ''}</span>
          </div>
        </div>
      );
    case 'error':
      return (
        <button type="button" class="button primary retry" id="retry" ref={retry} onClick={() => void installer.attempt()}>
          {texts.t('Retry')}
        </button>
      );
    case 'success':
      // The page quits by itself; the button has nothing to do.
      return (
        <button type="button" class="button primary ok" id="ok">
          {texts.t('OK')}
        </button>
      );
  }
}
