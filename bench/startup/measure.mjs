// Time from exec to a line on standard output, over several runs: node measure.mjs RUNS PATTERN CMD ARGS...
import { spawn } from 'node:child_process';

const [runs, pattern, cmd, ...args] = process.argv.slice(2);
const times = [];
for (let i = 0; i < Number(runs); i++) {
  const start = process.hrtime.bigint();
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const ms = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('no ready line within 20 s')), 20000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.includes(pattern)) {
        clearTimeout(timer);
        resolve(Number(process.hrtime.bigint() - start) / 1e6);
      }
    });
  });
  child.kill('SIGKILL');
  await new Promise((r) => child.on('exit', r));
  times.push(ms);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median: times[Math.floor(times.length / 2)], min: times[0], max: times.at(-1) }));
