// Until the installer screen exists, the page runs the start-up calls the real screen will make.
import { invoke, listen, onCloseRequested } from './bridge';

const status = document.getElementById('status')!;
document.getElementById('title')!.textContent = document.title;

async function start(): Promise<void> {
  await invoke('log', { message: 'frontend init' });
  await listen('install_state_changed', (e) => (status.textContent = JSON.stringify(e.payload)));
  await listen('install_finished', (e) => (status.textContent = JSON.stringify(e.payload)));
  await onCloseRequested((request) => {
    request.preventDefault();
    status.textContent = 'close requested';
    void invoke('log', { message: 'close requested' });
  });
  const init = JSON.parse(await invoke<string>('init')) as { env: { traceURL: string } };
  status.textContent = `ready (trace: ${init.env.traceURL || 'none'})`;
}

start().catch((error) => {
  status.textContent = `error: ${String(error)}`;
});
