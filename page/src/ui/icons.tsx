// The two small pictures drawn inline: the dialog's close cross and its information sign.
export function CloseIcon() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M7 7l10 10M17 7L7 17" stroke="rgba(0,0,0,.9)" stroke-width="1.2" stroke-linecap="round" fill="none" />
    </svg>
  );
}

export function PauseIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M5 3v10M11 3v10" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" />
    </svg>
  );
}

export function PlayIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M5 3l8 5-8 5z" fill="currentColor" />
    </svg>
  );
}

export function InfoIcon() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" aria-hidden="true">
      <circle cx="16" cy="16" r="13" fill="none" stroke="rgba(0,0,0,.6)" stroke-width="2" />
      <circle cx="16" cy="10.5" r="1.6" fill="rgba(0,0,0,.6)" />
      <path d="M16 14.5v9" stroke="rgba(0,0,0,.6)" stroke-width="2.4" stroke-linecap="round" />
    </svg>
  );
}
