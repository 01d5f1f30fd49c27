// The download speed text: an average since the install call, in KB/s, or in MB/s above 1000 KB/s.
export function speedText(bytes: number, elapsedMs: number): string {
  const seconds = elapsedMs / 1000;
  let speed = seconds > 0 ? bytes / 1024 / seconds : 0;
  let unit = 'KB/s';
  if (speed > 1000) {
    speed /= 1024;
    unit = 'MB/s';
  }
  return `${(Number.isFinite(speed) ? speed : 0).toFixed(2)} ${unit}`;
}
