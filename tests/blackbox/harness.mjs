// Shared pieces of the black-box tests: a temporary home for the binary and
// an MCP client connected to it over stdio.
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BINARY = process.env.QUARVEL_BINARY;
if (!BINARY) throw new Error('QUARVEL_BINARY must name the quarvel binary');

// A hang must fail fast instead of waiting for the SDK's default minute.
export const REQUEST_TIMEOUT_MS = 5000;

export async function makeHome() {
  const root = await mkdtemp(path.join(tmpdir(), 'quarvel-bb-'));
  const dirs = { root, home: path.join(root, 'home'), config: path.join(root, 'config'), data: path.join(root, 'data') };
  await Promise.all([dirs.home, dirs.config, dirs.data].map((d) => mkdir(d, { recursive: true })));
  dirs.dataDir = path.join(dirs.config, 'quarvel');
  dirs.env = (extraPath) => ({
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    PATH: extraPath ? `${extraPath}:${process.env.PATH}` : process.env.PATH,
    LANG: 'C.UTF-8',
  });
  dirs.remove = () => rm(root, { recursive: true, force: true });
  return dirs;
}

export async function connect(home, { readWrite = false, extraPath } = {}) {
  const transport = new StdioClientTransport({
    command: BINARY,
    args: readWrite ? ['mcp', '--read-write'] : ['mcp'],
    env: home.env(extraPath),
    cwd: home.root,
    stderr: 'pipe',
  });
  const errors = [];
  const client = new Client({ name: 'quarvel-blackbox', version: '1.0.0' });
  client.onerror = (error) => errors.push(error);
  await client.connect(transport, { timeout: REQUEST_TIMEOUT_MS });
  return { client, transport, errors };
}

export const opts = { timeout: REQUEST_TIMEOUT_MS };

export function textOf(result) {
  return result.content[0].text;
}
