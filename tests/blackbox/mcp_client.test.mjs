// The MCP server as an official client sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { BINARY, connect, makeHome, opts, textOf } from './harness.mjs';

const READ_TOOLS = ['list_shortcuts', 'get_shortcut', 'list_folders', 'list_actions'];
const WRITE_TOOLS = ['create_shortcut', 'delete_shortcut', 'execute_shortcut'];

test('server info and capabilities', async () => {
  const home = await makeHome();
  const { client, errors } = await connect(home);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'quarvel-mcp', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    await client.ping(opts);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await home.remove();
  }
});

test('tools in read-only mode', async () => {
  const home = await makeHome();
  const { client, errors } = await connect(home);
  try {
    const { tools } = await client.listTools(undefined, opts);
    assert.deepEqual(tools.map((t) => t.name), READ_TOOLS);
    const refused = await client.callTool({ name: 'create_shortcut', arguments: { name: 'x' } }, undefined, opts);
    assert.equal(refused.isError, true);
    assert.match(textOf(refused), /read-only mode/);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await home.remove();
  }
});

test('tools in read-write mode', async () => {
  const home = await makeHome();
  const { client, errors } = await connect(home, { readWrite: true });
  try {
    const { tools } = await client.listTools(undefined, opts);
    assert.deepEqual(tools.map((t) => t.name), [...READ_TOOLS, ...WRITE_TOOLS]);
    const create = tools.find((t) => t.name === 'create_shortcut');
    assert.deepEqual(create.inputSchema.required, ['name', 'steps']);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await home.remove();
  }
});

function qvFiles(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).filter((f) => String(f).endsWith('.qv')).map(String);
}

test('create, list, get, execute and delete a shortcut', async () => {
  const home = await makeHome();
  const { client, errors } = await connect(home, { readWrite: true });
  try {
    const created = await client.callTool({
      name: 'create_shortcut',
      arguments: {
        name: 'Shout',
        category: 'Loud',
        steps: [
          { type: 'text', value: 'hello there' },
          { type: 'change-case', value: '{input}', parameter: 'Uppercase' },
        ],
      },
    }, undefined, opts);
    assert.equal(created.isError, undefined);
    const id = textOf(created).match(/^Successfully created shortcut 'Shout' \(id: (shortcut-\d+)\)$/)?.[1];
    assert.ok(id, textOf(created));
    const files = qvFiles(home.dataDir);
    assert.equal(files.length, 1);
    assert.equal(path.dirname(files[0]), 'Loud');

    const listed = JSON.parse(textOf(await client.callTool({ name: 'list_shortcuts', arguments: {} }, undefined, opts)));
    assert.deepEqual(listed, [{ actionsCount: 2, category: 'Loud', description: null, id, name: 'Shout' }]);

    const got = JSON.parse(textOf(await client.callTool({ name: 'get_shortcut', arguments: { id: 'Shout' } }, undefined, opts)));
    assert.equal(got.id, id);
    assert.deepEqual(got.steps.map((s) => [s.id, s.type, s.title]), [
      ['step-1', 'text', 'Text'],
      ['step-2', 'change-case', 'Change Case'],
    ]);

    const ran = JSON.parse(textOf(await client.callTool({ name: 'execute_shortcut', arguments: { id } }, undefined, opts)));
    assert.deepEqual(ran.map((r) => [r.stepId, r.status, r.output]), [
      ['step-1', 'ok', 'hello there'],
      ['step-2', 'ok', 'HELLO THERE'],
    ]);

    const deleted = await client.callTool({ name: 'delete_shortcut', arguments: { id } }, undefined, opts);
    assert.equal(textOf(deleted), `Successfully deleted shortcut '${id}'`);
    assert.deepEqual(qvFiles(home.dataDir), []);

    const gone = await client.callTool({ name: 'get_shortcut', arguments: { id } }, undefined, opts);
    assert.equal(gone.isError, true);
    assert.equal(textOf(gone), `Shortcut '${id}' not found`);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await home.remove();
  }
});

test('the server exits by itself with status 0 when its input closes', async () => {
  const home = await makeHome();
  try {
    const child = spawn(BINARY, ['mcp'], { env: home.env(), cwd: home.root, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}\n');
    const timer = new Promise((_, reject) => setTimeout(() => reject(new Error('server did not exit')), 5000).unref());
    assert.deepEqual(await Promise.race([exited, timer]), { code: 0, signal: null });
    assert.match(out, /^\{"jsonrpc":"2\.0","id":1,"result":\{"capabilities"/);
  } finally {
    await home.remove();
  }
});
