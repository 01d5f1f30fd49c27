// Time from exec to a line on standard output, for several programs taken in turn, so that a
// drift of the machine during the series falls on all of them alike:
//   node measure.mjs RUNS SPEC_JSON
// SPEC_JSON: [{ "name", "pattern", "cmd", "args", "env"?, "marks"? }]. `marks` names lines whose
// time is also kept ("prefix" → the time its first line starting so was read). Prints, per
// program, the median, min and max of the ready time and the median of each mark, as JSON.
import { spawn } from 'node:child_process';

const [runs, specText] = process.argv.slice(2);
const specs = JSON.parse(specText);

function once(spec) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const since = () => Number(process.hrtime.bigint() - start) / 1e6;
    const child = spawn(spec.cmd, spec.args ?? [], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, ...(spec.env ?? {}) },
    });
    const marks = {};
    let seen = '';
    let done = false;
    let exited = false;
    let closed;
    const ended = new Promise((r) => (closed = r));
    // After its output has been read: a program that ends without its ready line fails the run.
    child.on('close', (code, signal) => {
      exited = true;
      closed();
      finish(new Error(`${spec.name} ended before its ready line (status ${code}, signal ${signal})`));
    });
    const timer = setTimeout(() => finish(new Error(`${spec.name}: no ready line within 20 s`)), 20000);
    function finish(error, ms) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (!exited) child.kill('SIGKILL');
      void ended.then(() => (error ? reject(error) : resolve({ ms, marks })));
    }
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const lines = seen.split('\n');
      seen = lines.pop();
      for (const line of lines) {
        for (const mark of spec.marks ?? []) {
          if (!(mark in marks) && line.includes(mark)) marks[mark] = since();
        }
        if (line.includes(spec.pattern)) finish(null, since());
      }
    });
    child.on('error', (error) => finish(error));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = specs.map(() => ({ times: [], marks: {} }));
for (let i = 0; i < Number(runs); i++) {
  for (const [k, spec] of specs.entries()) {
    const { ms, marks } = await once(spec);
    results[k].times.push(ms);
    for (const [mark, at] of Object.entries(marks)) (results[k].marks[mark] ??= []).push(at);
  }
}
console.log(
  JSON.stringify(
    Object.fromEntries(
      specs.map((spec, k) => {
        const { times, marks } = results[k];
        return [
          spec.name,
          {
            median: median(times),
            min: Math.min(...times),
            max: Math.max(...times),
            marks: Object.fromEntries(Object.entries(marks).map(([m, at]) => [m, median(at)])),
          },
        ];
      }),
    ),
  ),
);
