// The browser upload page in real headless Chromium, served by the real remote-control server (the harness
// program), whose intake records every file it is handed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ControlHarness, launchBrowser, until } from './harness.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ombry-upload-'));
const incoming = path.join(work, 'incoming');
let browser;

before(async () => {
  fs.mkdirSync(incoming);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A file of random bytes on disk, with what the intake should receive.
function makeFile(name, bytes) {
  const file = path.join(work, name);
  const data = crypto.randomBytes(bytes);
  fs.writeFileSync(file, data);
  return { file, name, size: bytes, sha256: crypto.createHash('sha256').update(data).digest('hex'), head: data.subarray(0, 16).toString('hex') };
}

async function withServer(options, fn) {
  const server = await ControlHarness.start({ incoming, ...options });
  const context = await browser.newContext();
  try {
    await fn(server, context);
  } finally {
    await context.close();
    await server.stop();
  }
}

// Opens the page by its link and waits until it has asked the server for its playlists.
async function openUploadPage(context, server, query) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  const response = await page.goto(`${server.url}upload${query}`);
  assert.equal(response.status(), 200);
  await page.waitForSelector('#form', { state: 'visible' });
  page.errors = errors;
  return page;
}

// Chooses the files through the page's file input and sends them.
async function send(page, files, { playlist = '', newPlaylist } = {}) {
  await page.selectOption('#playlist', playlist);
  if (newPlaylist !== undefined) await page.fill('#newName', newPlaylist);
  await page.setInputFiles('#picker', files.map((f) => f.file));
  await page.click('#send');
}

async function notice(page) { return (await page.textContent('#notice')).trim(); }

// Each file's row: its state class, state text and message.
async function rows(page) {
  return page.$$eval('#files li', (items) => items.map((li) => ({
    state: li.className,
    text: li.querySelector('.state').textContent,
    message: li.querySelector('.message').textContent,
  })));
}

async function settled(page, expected) {
  return until(async () => (await notice(page)) === expected, `the page says "${expected}" (it says "${await notice(page)}")`, 30000);
}

function assertReceived(ingest, file) {
  assert.equal(ingest.originalFilename, file.name);
  assert.equal(ingest.size, file.size);
  assert.equal(ingest.head, file.head);
  assert.equal(ingest.sha256, file.sha256);
}

test('a chosen file reaches the intake byte for byte, in the chosen playlist, and the page says it was added', async () => {
  const playlists = [{ id: 'p1', name: 'Walk-in' }, { id: 'p2', name: 'Show' }];
  await withServer({ token: 'tok-1', playlists }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-1');
    const offered = await page.$$eval('#playlist option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(offered.slice(0, 3), ['No playlist', 'Walk-in', 'Show']);

    // A space in the name must arrive as a space; several MiB cross in many pieces.
    const clip = makeFile('Opening clip.mp4', 5 * 1024 * 1024 + 123);
    await send(page, [clip], { playlist: 'p2' });
    const ingest = await server.nextIngest(30000);
    assertReceived(ingest, clip);
    assert.equal(ingest.playlistId, 'p2');
    assert.equal(ingest.newPlaylistName, null);
    assert.equal(ingest.displayName, null);
    assert.ok(ingest.tempPath.startsWith(incoming), ingest.tempPath);

    await settled(page, 'Every file was added.');
    assert.deepEqual(await rows(page), [{ state: 'ok', text: 'Added', message: 'In Ombry as “Opening clip.mp4”.' }]);
    assert.deepEqual(page.errors, []);
  });
});

test('the token of the link is read as the server reads it, plus signs included', async () => {
  for (const query of ['?k=Ab+cd/e=', '?k=Ab%2Bcd%2Fe%3D']) {
    await withServer({ token: 'Ab+cd/e=' }, async (server, context) => {
      const page = await openUploadPage(context, server, query);
      const photo = makeFile('photo.png', 2000);
      await send(page, [photo]);
      assertReceived(await server.nextIngest(), photo);
      await settled(page, 'Every file was added.');
    });
  }
});

test('files sent into a new playlist all land in the playlist the first one made, even beside one of the same name', async () => {
  await withServer({ token: 't', playlists: [{ id: 'p1', name: 'Encore' }] }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=t');
    const first = makeFile('one.mp3', 3000);
    const second = makeFile('two.wav', 4000);
    await send(page, [first, second], { playlist: '\u0000new', newPlaylist: '  Encore  ' });

    const a = await server.nextIngest();
    assertReceived(a, first);
    assert.equal(a.newPlaylistName, 'Encore');
    assert.equal(a.playlistId, null);
    const b = await server.nextIngest();
    assertReceived(b, second);
    assert.equal(b.playlistId, 'new-1', 'the second file went elsewhere than the playlist the first one made');
    assert.equal(b.newPlaylistName, null);
    await settled(page, 'Every file was added.');
  });
});

test('a refusal shows the server\'s own reason on the file, and nothing of it reaches the intake', async () => {
  await withServer({ token: 'tok-2' }, async (server, context) => {
    // No token: the server's own page of refusal.
    const bare = await context.newPage();
    const refused = await bare.goto(`${server.url}upload`);
    assert.equal(refused.status(), 401);
    assert.equal((await bare.textContent('body')).trim(), 'Upload link invalid, or uploads are disabled in Ombry\'s settings.');

    // Uploads switched off while the page is open.
    const page = await openUploadPage(context, server, '?k=tok-2');
    await server.apply({ op: 'upload', enabled: false, token: 'tok-2' });
    const refusedFile = makeFile('refused.mov', 300 * 1024);
    await send(page, [refusedFile]);
    await settled(page, '1 file was not added.');
    assert.deepEqual(await rows(page), [{ state: 'failed', text: 'Not added', message: 'bad or missing token' }]);

    // Switched on again, the next file is the first the intake sees.
    await server.apply({ op: 'upload', enabled: true, token: 'tok-2' });
    const accepted = makeFile('accepted.mov', 1000);
    await send(page, [accepted]);
    assertReceived(await server.nextIngest(), accepted);
  });
});

test('a file the intake refuses shows the intake\'s reason', async () => {
  await withServer({ token: 'tok-3' }, async (server, context) => {
    await server.apply({ op: 'ingest', ok: false, message: 'This file could not be read as a video.' });
    const page = await openUploadPage(context, server, '?k=tok-3');
    const broken = makeFile('broken.mp4', 10000);
    await send(page, [broken]);
    assertReceived(await server.nextIngest(), broken);
    await settled(page, '1 file was not added.');
    assert.deepEqual(await rows(page), [{ state: 'failed', text: 'Not added', message: 'This file could not be read as a video.' }]);
  });
});

test('a file kept unsaved shows as kept with the host\'s reason, not as refused, and is not offered again', async () => {
  const message = 'PRJ-02 — the host couldn\'t save its project (No space left on device): the file is kept and on the board, and is saved into the show as soon as the project can be saved';
  await withServer({ token: 'tok-5', playlists: [{ id: 'p1', name: 'B' }] }, async (server, context) => {
    await server.apply({ op: 'ingest', ok: true, kept: true, message });
    const page = await openUploadPage(context, server, '?k=tok-5');
    const photo = makeFile('fd.png', 4000);
    await send(page, [photo], { playlist: 'p1' });
    const ingest = await server.nextIngest();
    assertReceived(ingest, photo);
    assert.equal(ingest.projectId, 'show-1', 'the page names the show it offered the playlists of');
    await settled(page, '1 file was kept: on the board in Ombry, saved into the show as soon as it can save.');
    assert.deepEqual(await rows(page), [{ state: 'kept', text: 'Kept', message }]);
    assert.equal(await page.isDisabled('#send'), true, 'nothing left to send');
    assert.deepEqual(page.errors, []);
  });
});

test('files for a show no longer open: the first is refused with the reason, the rest wait for a playlist of the show now open', async () => {
  await withServer({ token: 'tok-6', playlists: [{ id: 'b', name: 'B' }] }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-6');
    assert.equal((await page.textContent('#show')).trim(), 'Show: Gala');
    // The operator opens another show before the page has seen it.
    await server.apply({ op: 'show', id: 'show-2', name: 'Encore', playlists: [{ id: 'm', name: 'Main' }] });
    const first = makeFile('page-small.png', 3000);
    const second = makeFile('page-large.png', 5000);
    await send(page, [first, second], { playlist: 'b' });
    await settled(page, '1 file was not added. The show open in Ombry is now “Encore”: choose one of its playlists and send the rest.');
    assert.deepEqual(await rows(page), [
      { state: 'failed', text: 'Not added', message: 'the show changed: this file was sent to a show that is not the one open in Ombry now, so it was not added — choose a playlist of the show now open and send it again' },
      { state: 'waiting', text: 'Waiting', message: '' },
    ]);
    const offered = await page.$$eval('#playlist option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(offered, ['Choose a playlist…', 'No playlist', 'Main', 'New playlist…']);
    assert.equal((await page.textContent('#show')).trim(), 'Show: Encore');
    assert.equal(await page.isDisabled('#send'), true, 'nothing is sent before a playlist of the new show is chosen');

    // Sent again into the new show's playlist, the waiting file goes there.
    await page.selectOption('#playlist', 'm');
    await page.click('#send');
    // The refused file never reached the intake: the server refused it before its body.
    const sent = await server.nextIngest();
    assertReceived(sent, second);
    assert.equal(sent.projectId, 'show-2');
    assert.equal(sent.playlistId, 'm');
    await until(async () => (await rows(page))[1].state === 'ok', 'the second file is added', 30000);
    assert.deepEqual(page.errors, []);
  });
});

test('while the page waits, its list follows the show opened in Ombry', async () => {
  await withServer({ token: 'tok-7', playlists: [{ id: 'b', name: 'B' }] }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-7');
    await server.apply({ op: 'show', id: 'show-2', name: 'Encore', playlists: [{ id: 'm', name: 'Main' }] });
    const offered = () => page.$$eval('#playlist option', (options) => options.map((o) => o.textContent));
    await until(async () => (await offered()).includes('Main'), 'the new show\'s playlists are offered', 15000);
    assert.deepEqual(await offered(), ['Choose a playlist…', 'No playlist', 'Main', 'New playlist…']);
    assert.equal((await page.textContent('#show')).trim(), 'Show: Encore');
  });
});

// The show a sibling of the one open (a copy saved under another name, or made from the same template): its
// playlists have the same ids. The page's choice is never carried into it: the page stops, names the show,
// and waits for the sender to choose.
const gala = { id: 'show-1', name: 'Gala', playlists: [{ id: 'b', name: 'B' }] };
const sibling = { id: 'show-s', name: 'Gala copy', playlists: [{ id: 'b', name: 'B' }] };
const waitNotice = 'The show open in Ombry is now “Gala copy”: choose one of its playlists, then send.';

test('an idle page whose show is switched to a sibling with the same playlist ids sends nothing until the sender chooses', async () => {
  await withServer({ token: 'tok-8', playlists: gala.playlists }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-8');
    await page.selectOption('#playlist', 'b');
    const photo = makeFile('idle.png', 3000);
    await page.setInputFiles('#picker', [photo.file]);
    await server.apply({ op: 'show', ...sibling });
    await settled(page, waitNotice);
    assert.equal((await page.textContent('#show')).trim(), 'Show: Gala copy');
    assert.equal(await page.$eval('#playlist', (s) => s.options[s.selectedIndex].textContent), 'Choose a playlist…');
    assert.equal(await page.isDisabled('#send'), true);
    assert.deepEqual((await rows(page)).map((r) => r.state), ['waiting']);

    // The sender's choice in the new show: the file goes there, named for it.
    await page.selectOption('#playlist', 'b');
    await page.click('#send');
    const sent = await server.nextIngest();
    assertReceived(sent, photo);
    assert.equal(sent.projectId, 'show-s');
    assert.equal(sent.playlistId, 'b');
    await settled(page, 'Every file was added.');
    assert.deepEqual(page.errors, []);
  });
});

test('a batch stops at a switch to a sibling with the same playlist ids, and goes on only into the show the sender chooses in', async () => {
  await withServer({ token: 'tok-9', playlists: gala.playlists }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-9');
    const files = [makeFile('one.png', 3000), makeFile('two.png', 3100), makeFile('three.png', 3200)];
    await server.apply({ op: 'showAfterNextIngest', ...sibling });
    await send(page, files, { playlist: 'b' });
    const first = await server.nextIngest();
    assertReceived(first, files[0]);
    assert.equal(first.projectId, 'show-1');
    await settled(page, 'The show open in Ombry is now “Gala copy”: choose one of its playlists and send the rest.');
    assert.deepEqual((await rows(page)).map((r) => r.state), ['ok', 'waiting', 'waiting']);
    assert.equal(await page.isDisabled('#send'), true);

    await page.selectOption('#playlist', 'b');
    await page.click('#send');
    for (const file of files.slice(1)) {
      const sent = await server.nextIngest();
      assertReceived(sent, file);
      assert.equal(sent.projectId, 'show-s', 'sent before the sender chose in the new show');
    }
    await settled(page, 'Every file was added.');
    assert.deepEqual(page.errors, []);
  });
});

test('a batch goes on when the show is saved under a new name: the page knows it by the ids it was saved from', async () => {
  await withServer({ token: 'tok-10', playlists: gala.playlists }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-10');
    const files = [makeFile('r1.png', 3000), makeFile('r2.png', 3100)];
    await server.apply({ op: 'showAfterNextIngest', id: 'show-2', name: 'Gala final', playlists: gala.playlists, savedFrom: ['show-1'] });
    await send(page, files, { playlist: 'b' });
    assert.equal((await server.nextIngest()).projectId, 'show-1');
    const second = await server.nextIngest();
    assertReceived(second, files[1]);
    assert.equal(second.projectId, 'show-2');
    assert.equal(second.playlistId, 'b');
    await settled(page, 'Every file was added.');
    assert.equal((await page.textContent('#show')).trim(), 'Show: Gala final');
    assert.deepEqual(page.errors, []);
  });
});

test('an empty file is refused on the page with a reason, and the others of the choice are sent', async () => {
  await withServer({ token: 'tok-4' }, async (server, context) => {
    const page = await openUploadPage(context, server, '?k=tok-4');
    const empty = makeFile('empty.mp4', 0);
    const full = makeFile('full.mp4', 1000);
    await send(page, [empty, full]);
    assertReceived(await server.nextIngest(), full);
    await settled(page, '1 file was not added.');
    assert.deepEqual((await rows(page))[0], { state: 'failed', text: 'Not added', message: 'empty.mp4 is empty.' });
  });
});
