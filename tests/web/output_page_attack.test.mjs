// The project's output page in real headless Chromium, on a display of its own on a private network, showing
// two video layers (a looping clip under the show's clip) while pages that said hello from 75 other
// addresses, 3 each, hold more of the output server's places than there are: each take shows, and after the
// display is reloaded 12 s into the attack, it shows again and so does the next take.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, launchBrowser, state, cue, until } from './harness.mjs';

const attackers = Array.from({ length: 75 }, (_, i) => `10.9.1.${i + 1}`);

// Outside: the same file again inside a network namespace of its own (through a user namespace where
// needed) whose loopback carries the show's network; nothing leaves it.
if (!process.env.OMBRY_WEB_NETNS) {
  test('the output page shows each take under pages that said hello from 75 addresses', (t) => {
    const flag = process.getuid() === 0 ? '-n' : '-rn';
    if (spawnSync('unshare', [flag, 'true']).status !== 0) return t.skip('no network namespace can be made here');
    const addresses = ['10.9.0.1', '10.9.0.2', ...attackers].map((a) => `addr add ${a}/16 dev lo`).join('\n');
    const setup = `ip link set lo up && ip -batch - <<'EOF' || exit 1\n${addresses}\nEOF\nexec "$0" "$1"`;
    const run = spawnSync('unshare', [flag, 'sh', '-c', setup, process.execPath, fileURLToPath(import.meta.url)], {
      stdio: 'inherit',
      // Run as a plain script there: the test runner's own variable would make it skip its tests.
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'NODE_TEST_CONTEXT')), OMBRY_WEB_NETNS: '1' },
    });
    assert.equal(run.status, 0, 'the run in the private network passed');
  });
} else {
  test('the output page shows each take under pages that said hello from 75 addresses', async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ombry-web-attack-'));
    // One clip of 2 minutes at 1280×720 whose grain makes it about 290 MB, so that a player streams it
    // rather than reading it at once (5 s encoded, then repeated), under four names: four addresses the
    // page fetches apart.
    const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
    const part = path.join(work, 'part.webm'), clip = path.join(work, 'clip.webm');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=0x808080:s=1280x720:r=25:d=5', '-vf', 'noise=alls=40:allf=t', '-c:v',
      'libvpx', '-b:v', '20M', '-minrate', '20M', '-maxrate', '20M', '-g', '25', '-deadline', 'realtime',
      '-cpu-used', '16', part);
    ffmpeg('-stream_loop', '23', '-i', part, '-c', 'copy', clip);
    const media = {};
    for (const name of ['loop', 'shown', 'take1', 'take2']) {
      media[name] = path.join(work, `${name}.webm`);
      fs.linkSync(clip, media[name]);
    }
    const server = await Harness.start({ media, bind: '0.0.0.0' });
    const browser = await launchBrowser();
    const held = [];
    let attacking = false, sentAway = 0;
    try {
      const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
      const page = await context.newPage();
      page.on('pageerror', (err) => { throw err; });
      // The display: its own address on the show's network.
      await page.goto(`http://10.9.0.2:${server.port}/`);
      // The clip `id` plays on the media layer: its picture moves on.
      const shows = (id) => page.evaluate((src) => new Promise((resolve) => {
        const v = [...document.querySelectorAll('#layer-media video')].find((x) => x.src.endsWith(src));
        if (!v || v.paused || v.readyState < 2) return resolve(false);
        const from = v.currentTime;
        setTimeout(() => resolve(v.currentTime > from + 0.1), 300);
      }), `/media/${id}`);
      // The looping clip on the background layer, the show's clip over it on the media layer.
      const layers = (rev, shown) => {
        const s = state(rev, { media: cue(shown, 'video', { playing: true, loop: true, endAction: 'loop', fillMode: 'fill' }) });
        s.layers.background.active = cue('loop', 'video', { playing: true, loop: true, endAction: 'loop', fillMode: 'fill' });
        return s;
      };
      server.send(layers(1, 'shown'));
      await until(() => shows('shown'), 'the show\'s clip plays over the loop', 20000);
      // The display was there before the attack: the servers count a device there 10 s before another as
      // senior to it.
      await new Promise((resolve) => setTimeout(resolve, 10500));

      // 225 pages that say hello, 3 from each address, each opened again when the server closes it.
      const hello = Buffer.concat([
        Buffer.from('GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'),
        (() => {
          const text = Buffer.from('{"type":"hello","role":"output"}');
          return Buffer.concat([Buffer.from([0x81, 0x80 | text.length, 0, 0, 0, 0]), text]);
        })(),
      ]);
      attacking = true;
      const attackStart = Date.now();
      const hold = (source) => {
        const socket = net.connect({ host: '10.9.0.1', port: server.port, localAddress: source });
        socket.on('connect', () => socket.write(hello));
        socket.on('data', () => {});
        socket.on('error', () => {});
        socket.on('close', () => {
          held.splice(held.indexOf(socket), 1);
          if (!attacking) return;
          sentAway += 1;
          setTimeout(() => hold(source), 20);
        });
        held.push(socket);
      };
      for (const source of attackers) for (let i = 0; i < 3; i += 1) hold(source);
      await until(() => sentAway >= 3, 'the server sends the attackers\' pages away');

      server.send(layers(2, 'take1'));
      await until(() => shows('take1'), 'the first take plays during the attack', 10000);
      const before = sentAway;
      await until(() => sentAway >= before + 10, 'the attackers keep coming back');
      server.send(layers(3, 'take2'));
      await until(() => shows('take2'), 'the second take plays during the attack', 10000);
      // 12 s into the attack the operator reloads the display: it comes back to the places it held.
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, attackStart + 12000 - Date.now())));
      await page.reload();
      await until(() => shows('take2'), 'after the reload the take on air plays again', 20000);
      server.send(layers(4, 'take1'));
      await until(() => shows('take1'), 'a take after the reload plays', 10000);
      await context.close();
    } finally {
      attacking = false;
      for (const socket of [...held]) socket.destroy();
      await browser.close();
      await server.stop();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
}
