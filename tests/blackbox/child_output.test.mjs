// Children of the server never write into the MCP channel: an opener that
// prints to its standard output and leaves a background writer behind must
// not put a single byte between the reply lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BINARY, makeHome, connect, opts, textOf } from './harness.mjs';

const OPENER = `#!/bin/sh
echo "opener says hello on stdout"
echo "opener says hello on stderr" >&2
(
  sleep 1
  echo "background writer on stdout"
  echo "background writer on stderr" >&2
  echo done > "$(dirname "$0")/background-done"
) &
exit 0
`;

async function fakeOpener(home) {
  const bin = path.join(home.root, 'bin');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'xdg-open'), OPENER, { mode: 0o755 });
  return bin;
}

async function waitFor(file) {
  for (let i = 0; i < 100 && !existsSync(file); i++) await sleep(50);
  assert.ok(existsSync(file), `${file} never appeared`);
}

function request(id, method, params) {
  return `${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`;
}

test('every line on standard output is a reply, whatever the opener prints', async () => {
  const home = await makeHome();
  const bin = await fakeOpener(home);
  const child = spawn(BINARY, ['mcp', '--read-write'], { env: home.env(bin), cwd: home.root, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const repliesSeen = async (n) => {
    for (let i = 0; i < 200 && out.split('\n').length <= n; i++) await sleep(25);
  };
  try {
    child.stdin.write(request(1, 'tools/call', {
      name: 'create_shortcut',
      arguments: { name: 'Open It', steps: [{ type: 'open-url', value: 'https://example.invalid/page' }] },
    }));
    await repliesSeen(1);
    child.stdin.write(request(2, 'tools/call', { name: 'execute_shortcut', arguments: { id: 'Open It' } }));
    await repliesSeen(2);
    // The opener's background writer speaks a second later; then ask again.
    await waitFor(path.join(bin, 'background-done'));
    child.stdin.write(request(3, 'tools/call', { name: 'list_shortcuts', arguments: {} }));
    await repliesSeen(3);
    child.stdin.end();
    assert.equal(await exited, 0);

    const lines = out.split('\n');
    assert.equal(lines.pop(), '', 'output ends with a line feed');
    assert.equal(lines.length, 3, out);
    lines.forEach((line, i) => {
      const reply = JSON.parse(line);
      assert.equal(reply.jsonrpc, '2.0');
      assert.equal(reply.id, i + 1);
      assert.ok(reply.result, line);
    });
    const ran = JSON.parse(JSON.parse(lines[1]).result.content[0].text);
    assert.deepEqual(ran.map((r) => [r.type, r.status]), [['open-url', 'ok']]);
    assert.equal(JSON.parse(JSON.parse(lines[2]).result.content[0].text).length, 1);
    assert.doesNotMatch(out, /opener says|background writer/);
    // What the opener said went to standard error, which the client keeps apart.
    assert.match(err, /opener says hello on stderr/);
  } finally {
    child.kill();
    await home.remove();
  }
});

test('the official client sees no stray line from the opener', async () => {
  const home = await makeHome();
  const bin = await fakeOpener(home);
  const { client, errors } = await connect(home, { readWrite: true, extraPath: bin });
  try {
    await client.callTool({
      name: 'create_shortcut',
      arguments: { name: 'Open It', steps: [{ type: 'open-url', value: 'https://example.invalid/page' }] },
    }, undefined, opts);
    const ran = await client.callTool({ name: 'execute_shortcut', arguments: { id: 'Open It' } }, undefined, opts);
    assert.equal(JSON.parse(textOf(ran))[0].status, 'ok');
    await waitFor(path.join(bin, 'background-done'));
    const listed = await client.callTool({ name: 'list_shortcuts', arguments: {} }, undefined, opts);
    assert.equal(JSON.parse(textOf(listed)).length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await home.remove();
  }
});
