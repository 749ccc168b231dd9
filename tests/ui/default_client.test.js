import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pickDefaultClient } from '../../ui/src/download/default_client.js';

// An invoke that answers "get_config" with `clients` and "get_graphics_engine" with `engine`
// (or fails it when `engine` is an Error), recording the commands it was asked.
function fakeInvoke(clients, engine) {
  const asked = [];
  const invoke = async (cmd, args) => {
    asked.push(cmd);
    if (cmd === 'get_config' && args.key === 'CLIENTS') {
      if (clients instanceof Error) throw clients.message;
      return clients;
    }
    if (cmd === 'get_graphics_engine') {
      if (engine instanceof Error) throw engine.message;
      return engine;
    }
    throw `unexpected ${cmd}`;
  };
  return { invoke, asked };
}

const WINDOWS = { '64-bit DirectX': 'velm_dx_x64.exe', '64-bit OpenGL': 'velm_gl_x64.exe' };
const NO_HOME = new Error('Failed to resolve home directory');

describe('default client choice', () => {
  test('the engine the game was set to picks its variant, else DirectX, else the first', async () => {
    const cases = [
      // The Linux table has only OpenGL: that is the choice whatever the engine.
      [{ OpenGL: 'velm' }, 0, 'OpenGL'],
      [{ OpenGL: 'velm' }, 1, 'OpenGL'],
      [{ OpenGL: 'velm' }, 2, 'OpenGL'],
      [{ OpenGL: 'velm' }, NO_HOME, 'OpenGL'],
      [WINDOWS, 1, '64-bit DirectX'],
      [WINDOWS, 2, '64-bit OpenGL'],
      [WINDOWS, 0, '64-bit DirectX'],
      [WINDOWS, 7, '64-bit DirectX'],
      [WINDOWS, NO_HOME, '64-bit DirectX'],
      // Labels are matched without regard to case, in the order the table lists them.
      [{ 'Legacy OPENGL': 'a', 'Modern opengl': 'b' }, 2, 'Legacy OPENGL'],
      [{ Vulkan: 'v', 'OpenGL': 'g' }, 1, 'Vulkan'],
      [{ Vulkan: 'v', 'Old directX 9': 'd' }, 2, 'Old directX 9'],
    ];
    for (const [clients, engine, expected] of cases) {
      const { invoke } = fakeInvoke(clients, engine);
      assert.equal(await pickDefaultClient(invoke), expected, `${Object.keys(clients)} / ${engine}`);
    }
  });

  test('an empty or non-object table gives the empty label without asking for the engine', async () => {
    for (const clients of [{}, null, 'velm', ['OpenGL']]) {
      const { invoke, asked } = fakeInvoke(clients, 1);
      assert.equal(await pickDefaultClient(invoke), '', JSON.stringify(clients));
      assert.deepEqual(asked, ['get_config']);
    }
  });

  test('a client table that cannot be read gives no choice at all', async () => {
    const { invoke } = fakeInvoke(new Error('CLIENTS missing'), 1);
    await assert.rejects(pickDefaultClient(invoke), (e) => e === 'CLIENTS missing');
  });
});
