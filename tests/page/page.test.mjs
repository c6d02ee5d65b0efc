// The launcher page in headless Chromium, with the launcher's bindings played by a stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  answer, calls, forget, launchBrowser, openPage, pageFile, pending, run, screenshot, settle, state,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Each case gets a fresh page; it must end without script errors and without reaching outside.
function pageTest(name, body, options) {
  test(name, async () => {
    const opened = await openPage(browser, options);
    try {
      await body(opened.page);
      assert.deepEqual(opened.errors, [], 'script errors in the page');
      assert.deepEqual(opened.outside, [], 'requests that left the page');
    } finally {
      await opened.context.close();
    }
  });
}

const online = { online: true, players: 7, max: 30, version: '1.21.1', names: ['Steve'] };

const visible = (page, sel) => page.locator(sel).isVisible();
const text = (page, sel) => page.locator(sel).textContent();
const disabled = (page, sel) => page.locator(sel).isDisabled();
const footerShown = page => page.$eval('#footer', e => getComputedStyle(e).visibility === 'visible');
const screenShown = page => page.$eval('#content', c =>
  [...c.querySelectorAll('section')].filter(s => s.checkVisibility()).map(s => s.id));
const push = (page, s) => page.evaluate(x => window.initState(x), s);
const signedIn = page => push(page, state({ username: 'Steve' }));

test('the page file is one document with one background placeholder', () => {
  const html = readFileSync(pageFile, 'utf8');
  assert.ok(html.startsWith('<!DOCTYPE html>'));
  assert.equal(html.split('__BACKGROUND__').length, 2);
  assert.match(html, /<html lang="ru">/);
  assert.match(html, /<meta charset="utf-8">/i);
  assert.doesNotMatch(html, /<(link|img|iframe)\b|@import|https?:\/\//, 'nothing may be fetched');
});

// The page allows only itself: its inline script and style and data: pictures. Markup that
// reached the page from outside fetches nothing from any address; the browser reports each refusal.
test('the page takes nothing from the network, only its own data: pictures', async () => {
  const opened = await openPage(browser);
  const { page } = opened;
  try {
    const result = await page.evaluate(async () => {
      const refused = window.__refused = [];
      document.addEventListener('securitypolicyviolation', e => refused.push(e.violatedDirective + ' ' + e.blockedURI));
      document.body.insertAdjacentHTML('beforeend',
        '<img id="bait" src="http://127.0.0.1:9/bait.png">' +
        '<link rel="stylesheet" href="http://127.0.0.1:9/bait.css">' +
        '<iframe src="http://127.0.0.1:9/bait.html"></iframe>');
      const fetched = await fetch('http://127.0.0.1:9/bait.json').then(() => 'fetched', e => 'refused');
      const inlined = new Image();
      inlined.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
      const shown = await inlined.decode().then(() => inlined.naturalWidth, () => 0);
      return { fetched, shown };
    });
    // The reports come as events of their own; the page's clock is held, so the wait is here.
    for (let i = 0; i < 100 && (await page.evaluate(() => window.__refused.length)) < 4; i++)
      await new Promise(r => setTimeout(r, 30));
    result.refused = (await page.evaluate(() => window.__refused)).sort();
    assert.deepEqual(result.fetched, 'refused');
    assert.equal(result.shown, 1, 'a data: picture still shows');
    assert.deepEqual(result.refused, [
      'connect-src http://127.0.0.1:9/bait.json', 'frame-src http://127.0.0.1:9', // a frame's address is told as its origin
      'img-src http://127.0.0.1:9/bait.png', 'style-src-elem http://127.0.0.1:9/bait.css',
    ]);
    assert.deepEqual(opened.outside, [], 'requests that left the page');
  } finally {
    await opened.context.close();
  }
});

pageTest('on load the page calls pageReady once and shows the decoded background', async page => {
  assert.deepEqual(await calls(page), [['pageReady']]);
  const size = await page.evaluate(async () => {
    const bg = getComputedStyle(document.body, '::before').backgroundImage;
    const img = new Image();
    img.src = bg.slice(5, -2);
    await img.decode();
    return [bg.slice(0, 28), img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(size, ['url("data:image/jpeg;base64,', 1500, 843]);
});

pageTest('before any state the login screen shows with the footer and inside controls hidden', async page => {
  assert.deepEqual(await screenShown(page), ['screen-login']);
  assert.equal(await footerShown(page), false);
  for (const id of ['#who', '#logout', '#settings', '#play']) assert.equal(await visible(page, id), false, id);
});

pageTest('the state chooses the screen', async page => {
  const table = [
    // what arrives, the screen, whether the signed-in controls show
    [() => push(page, state({ chosen: false, username: 'Steve' })), 'screen-setup', false],
    [() => push(page, state({ chosen: false, username: '' })), 'screen-setup', false],
    [() => push(page, state({ username: '' })), 'screen-login', false],
    [() => push(page, state({ username: 'Steve' })), 'screen-play', true],
    [() => run(page, 'window.setUser("")'), 'screen-login', false],
    [() => run(page, 'window.setUser(null)'), 'screen-login', false],
    [() => run(page, 'window.setUser("Alex")'), 'screen-play', true],
  ];
  for (const [arrive, screen, inside] of table) {
    await arrive();
    assert.deepEqual(await screenShown(page), [screen]);
    for (const id of ['#who', '#logout', '#settings', '#play']) assert.equal(await visible(page, id), inside, `${screen} ${id}`);
    assert.equal(await footerShown(page), inside, screen);
  }
  assert.equal(await text(page, '#who'), 'Alex');
});

pageTest('the state fills the folders, the choice and the memory slider', async page => {
  const s = state({ username: 'Steve', kind: 'portable', memoryMb: 6656 });
  await push(page, s);
  assert.equal(await text(page, '#path-user'), s.location.user);
  assert.equal(await text(page, '#path-portable'), s.location.portable);
  assert.equal(await text(page, '#where'), s.location.portable);
  assert.equal(await page.$eval('input[name=place]:checked', e => e.value), 'portable');
  assert.equal(await page.inputValue('#memory'), '6656');
  assert.equal(await text(page, '#memory-value'), '6.5 ГБ');
});

pageTest('signed out, the footer shows only for a download, a failure or an update', async page => {
  await push(page, state({ username: '' }));
  const contentBox = () => page.locator('#content').boundingBox();
  const before = await contentBox();
  const table = [
    ['window.setBusy(true)', true],
    ['window.setBusy(false)', false],
    ['window.setError("Нет сети")', true],
    ['window.setError(""); window.setBusy(false)', false],
    ['window.setUpdate(true)', true],
    ['window.setUpdate(false)', false],
  ];
  for (const [script, shown] of table) {
    await run(page, script);
    assert.equal(await footerShown(page), shown, script);
    assert.deepEqual(await contentBox(), before, 'the footer keeps its space: ' + script);
  }
});

pageTest('the play button follows busy, playing and failure', async page => {
  await signedIn(page);
  const table = [
    ['', false],
    ['window.setBusy(true)', true],
    ['window.setBusy(false)', false],
    ['window.setPlaying(true)', true],
    ['window.setPlaying(false)', false],
    ['window.setError("Не удалось скачать")', true],
    ['window.setError("")', false],
  ];
  for (const [script, off] of table) {
    if (script) await run(page, script);
    assert.equal(await disabled(page, '#play'), off, script);
  }
  await run(page, 'window.setPlaying(true)');
  assert.equal(await visible(page, '#stop'), true);
  await run(page, 'window.setPlaying(false)');
  assert.equal(await visible(page, '#stop'), false);

  await forget(page);
  await page.click('#play');
  assert.deepEqual(await calls(page, 'play'), [['play']]);
});

pageTest('busy clears the failure and disables the slider; not busy hides progress and status', async page => {
  await signedIn(page);
  await run(page, 'window.setError("Старая ошибка")');
  await run(page, 'window.setBusy(true); window.setStatus("Скачиваю Java…"); window.setProgress(40)');
  assert.equal(await visible(page, '#error'), false);
  assert.equal(await visible(page, '#retry'), false);
  assert.equal(await disabled(page, '#memory'), true);
  assert.equal(await text(page, '#status'), 'Скачиваю Java…');
  assert.equal(await visible(page, '#bar'), true);
  await run(page, 'window.setBusy(false)');
  assert.equal(await visible(page, '#bar'), false);
  assert.equal(await text(page, '#status'), '');
  assert.equal(await disabled(page, '#memory'), false);
});

pageTest('play pressed on the settings screen goes back to the log first', async page => {
  await signedIn(page);
  await page.click('#settings');
  await forget(page);
  await page.click('#play');
  assert.deepEqual(await screenShown(page), ['screen-play']);
  assert.deepEqual(await calls(page, 'play'), [['play']]);
});

pageTest('progress is clamped and shown only above zero', async page => {
  await signedIn(page);
  for (const [value, shown, width] of [[150, true, 1], [42, true, 0.42], [0, false, null], [-5, false, null], [100, true, 1]]) {
    await run(page, `window.setProgress(${value})`);
    assert.equal(await visible(page, '#bar'), shown, String(value));
    if (!shown) continue;
    // The fill slides to its width; wait until it is there.
    await page.waitForFunction(w => {
      const bar = document.getElementById('bar'), fill = document.getElementById('bar-fill');
      return Math.abs(fill.getBoundingClientRect().width - bar.clientWidth * w) < 0.5;
    }, width);
  }
});

pageTest('a failure shows with Повторить, which clears it and retries', async page => {
  await signedIn(page);
  await run(page, 'window.setError("Не удалось скачать библиотеки")');
  assert.equal(await text(page, '#error'), 'Не удалось скачать библиотеки');
  assert.equal(await visible(page, '#retry'), true);
  await forget(page);
  await page.click('#retry');
  assert.equal(await visible(page, '#error'), false);
  assert.equal(await visible(page, '#retry'), false);
  assert.equal(await disabled(page, '#play'), false);
  assert.deepEqual(await calls(page), [['retryDownload']]);
});

pageTest('the update button calls the launcher and shows its refusal', async page => {
  await push(page, state({ username: '' }));
  await run(page, 'window.setUpdate(true)');
  assert.equal(await footerShown(page), true);
  await answer(page, 'updateLauncher', 'hold');
  await page.click('#update');
  assert.equal(await disabled(page, '#update'), true);
  assert.deepEqual(await calls(page, 'updateLauncher'), [['updateLauncher']]);
  await settle(page, 'updateLauncher', 'reject', 'не удалось заменить файл');
  await page.waitForFunction(() => !document.getElementById('update').disabled);
  assert.equal(await text(page, '#error'), 'не удалось заменить файл');
});

pageTest('Скачать всё заново asks for a second press within five seconds', async page => {
  await signedIn(page);
  await page.click('#settings');
  await answer(page, 'reinstall', 'hold');

  await page.click('#reinstall');
  assert.equal(await text(page, '#reinstall'), 'Точно? Нажмите ещё раз');
  await page.clock.runFor(4900);
  assert.equal(await text(page, '#reinstall'), 'Точно? Нажмите ещё раз');
  await page.clock.runFor(200);
  assert.equal(await text(page, '#reinstall'), 'Скачать всё заново');
  assert.deepEqual(await calls(page, 'reinstall'), []);

  // Disarmed: the next press arms again, and only the one after it calls.
  await page.click('#reinstall');
  assert.deepEqual(await calls(page, 'reinstall'), []);
  await page.clock.runFor(3000);
  await page.click('#reinstall');
  assert.deepEqual(await calls(page, 'reinstall'), [['reinstall']]);
  assert.equal(await text(page, '#reinstall'), 'Скачать всё заново');
  assert.equal(await disabled(page, '#reinstall'), true);

  await settle(page, 'reinstall', 'reject', 'папка занята');
  await page.waitForFunction(() => !document.getElementById('reinstall').disabled);
  assert.equal(await text(page, '#error'), 'папка занята');
  assert.deepEqual(await screenShown(page), ['screen-settings']);

  // Success moves to the log.
  await run(page, 'window.setError("")');
  await page.click('#reinstall');
  await page.click('#reinstall');
  await settle(page, 'reinstall', 'resolve');
  await page.waitForFunction(() => !document.getElementById('reinstall').disabled);
  assert.deepEqual(await screenShown(page), ['screen-play']);
  // A disarm timer left over from the first press must not fire later.
  await page.clock.runFor(6000);
  assert.equal(await text(page, '#reinstall'), 'Скачать всё заново');
});

pageTest('Завершить asks for a second press within five seconds', async page => {
  await signedIn(page);
  await run(page, 'window.setPlaying(true)');
  await page.click('#stop');
  assert.equal(await text(page, '#stop'), 'Точно?');
  await page.clock.runFor(5000);
  assert.equal(await text(page, '#stop'), 'Завершить');
  assert.deepEqual(await calls(page, 'stopGame'), []);

  await page.click('#stop');
  await page.clock.runFor(4000);
  await page.click('#stop');
  assert.equal(await text(page, '#stop'), 'Завершить');
  assert.deepEqual(await calls(page, 'stopGame'), [['stopGame']]);
  // Disarmed by the second press: one more press only arms.
  await page.click('#stop');
  assert.deepEqual(await calls(page, 'stopGame'), [['stopGame']]);
});

pageTest('the memory label reads whole and half GiB, and a release saves the MiB', async page => {
  await signedIn(page);
  for (const [mb, label] of [[2048, '2 ГБ'], [6144, '6 ГБ'], [6656, '6.5 ГБ'], [16384, '16 ГБ']]) {
    await push(page, state({ username: 'Steve', memoryMb: mb }));
    assert.equal(await text(page, '#memory-value'), label, String(mb));
  }
  await push(page, state({ username: 'Steve', memoryMb: 6144 }));
  await page.click('#settings');
  await forget(page);
  await page.focus('#memory');
  await page.keyboard.press('ArrowRight');
  assert.equal(await text(page, '#memory-value'), '6.5 ГБ');
  const saved = await calls(page, 'setMemory');
  assert.deepEqual(saved, [['setMemory', 6656]]);
  assert.equal(typeof saved[0][1], 'number');
});

pageTest('the server card shows what the launcher answers', async page => {
  const table = [
    [{ value: online }, 'в сети · 1.21.1', 'rgb(127, 191, 115)', '7 из 30'],
    [{ value: { ...online, version: '' } }, 'в сети', 'rgb(127, 191, 115)', '7 из 30'],
    [{ value: { online: false, players: 0, max: 0, version: '', names: null } }, 'сервер не отвечает', 'rgb(224, 139, 132)', ''],
    [{ reject: 'ping failed' }, 'сервер не отвечает', 'rgb(224, 139, 132)', ''],
  ];
  await signedIn(page);
  for (const [reply, label, colour, players] of table) {
    await answer(page, 'serverStatus', reply);
    await page.click('#refresh-server');
    await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
    assert.equal(await text(page, '#server-state'), label);
    assert.equal(await page.$eval('#server-dot', e => getComputedStyle(e).backgroundColor), colour);
    assert.equal((await text(page, '#server-players')).replace(/\s+/g, ' ').trim(), players);
  }
  assert.equal(await page.$eval('#server-players b', e => e.textContent).catch(() => null), null);
}, { answers: { serverStatus: { value: online } } });

pageTest('the server is polled every 30 s on the play screen only, never twice at once', async page => {
  await answer(page, 'serverStatus', 'hold');
  const polls = async () => (await calls(page, 'serverStatus')).length;
  await push(page, state({ username: '' }));
  await page.clock.runFor(65_000);
  assert.equal(await polls(), 0, 'no polling on the login screen');

  await signedIn(page);
  assert.equal(await polls(), 1, 'refreshed on showing the play screen');
  assert.equal(await text(page, '#server-state'), 'проверяю…');
  assert.equal(await disabled(page, '#refresh-server'), true);
  await page.click('#refresh-server', { force: true });
  await page.clock.runFor(30_000);
  assert.equal(await polls(), 1, 'no second poll while one is running');

  await settle(page, 'serverStatus', 'resolve', online);
  await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
  await page.clock.runFor(29_000);
  assert.equal(await polls(), 1);
  await page.clock.runFor(1_000);
  assert.equal(await polls(), 2, 'polled 30 s after the last tick');
  await settle(page, 'serverStatus', 'resolve', online);

  await page.click('#settings');
  await page.clock.runFor(95_000);
  assert.equal(await polls(), 2, 'no polling on the settings screen');
  await page.click('#settings-back');
  assert.equal(await polls(), 3);
  assert.equal(await pending(page, 'serverStatus'), 1);
});

pageTest('sign-in checks the fields and sends the password untouched', async page => {
  await push(page, state({ username: '' }));
  const table = [
    ['   ', 'secret'],
    ['Steve', ''],
    ['', ''],
  ];
  for (const [name, password] of table) {
    await page.fill('#username', name);
    await page.fill('#password', password);
    await page.click('#do-login');
    assert.equal(await text(page, '#login-error'), 'Введите ник и пароль', JSON.stringify([name, password]));
    assert.deepEqual(await calls(page, 'login'), []);
  }

  await answer(page, 'login', 'hold');
  await page.fill('#username', '  Steve ');
  await page.fill('#password', '  pass word ');
  await page.press('#password', 'Enter');
  assert.deepEqual(await calls(page, 'login'), [['login', 'Steve', '  pass word ']]);
  assert.equal(await visible(page, '#login-error'), false, 'the old error is cleared');
  assert.equal(await disabled(page, '#do-login'), true);
  await page.press('#password', 'Enter');
  assert.equal((await calls(page, 'login')).length, 1, 'no second sign-in while one runs');
  await settle(page, 'login', 'resolve');
  await page.waitForFunction(() => !document.getElementById('do-login').disabled);
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.inputValue('#username'), '  Steve ');
});

pageTest('a refused sign-in shows the launcher\'s text', async page => {
  await push(page, state({ username: '' }));
  await answer(page, 'login', 'hold');
  for (const [reason, shown] of [['Неверный ник или пароль', 'Неверный ник или пароль'],
    [{ message: 'Сервер входа не отвечает' }, 'Сервер входа не отвечает']]) {
    await page.fill('#username', 'Steve');
    await page.fill('#password', 'secret');
    await page.click('#do-login');
    await settle(page, 'login', 'reject', reason);
    await page.waitForFunction(() => !document.getElementById('do-login').disabled);
    assert.equal(await text(page, '#login-error'), shown);
    assert.equal(await page.inputValue('#password'), 'secret');
  }
});

pageTest('изменить opens the folder choice, Отмена goes back', async page => {
  await signedIn(page);
  await page.click('#settings');
  await run(page, 'window.setBusy(true)');
  await page.click('#change-place');
  assert.deepEqual(await screenShown(page), ['screen-settings'], 'ignored while busy');
  await run(page, 'window.setBusy(false)');

  await page.click('#change-place');
  assert.deepEqual(await screenShown(page), ['screen-setup']);
  assert.equal(await visible(page, '#setup-cancel'), true);
  assert.equal(await text(page, '#setup-note'), 'Уже скачанное перенесётся само.');
  assert.equal(await visible(page, '#setup-note'), true);
  await page.click('#setup-cancel');
  assert.deepEqual(await screenShown(page), ['screen-play']);
});

pageTest('the first start asks for the folder and sends the choice', async page => {
  await push(page, state({ chosen: false }));
  assert.equal(await visible(page, '#setup-cancel'), false);
  assert.equal(await visible(page, '#setup-note'), false);
  await answer(page, 'setLocation', 'hold');
  await page.click('text=Рядом с лаунчером');
  await page.click('#do-setup');
  assert.deepEqual(await calls(page, 'setLocation'), [['setLocation', 'portable']]);
  assert.equal(await disabled(page, '#do-setup'), true);
  await settle(page, 'setLocation', 'reject', 'нет доступа к папке');
  await page.waitForFunction(() => !document.getElementById('do-setup').disabled);
  assert.equal(await text(page, '#setup-error'), 'нет доступа к папке');

  await page.locator('#path-user').click();
  await page.click('#do-setup');
  assert.equal(await visible(page, '#setup-error'), false);
  assert.deepEqual((await calls(page, 'setLocation'))[1], ['setLocation', 'user']);
});

pageTest('buttons that only call the launcher', async page => {
  await signedIn(page);
  await forget(page);
  for (const [sel, call] of [['#who', ['openSite', '/account']], ['#logout', ['logout']],
    ['#minimize', ['minimizeWindow']], ['#close', ['closeWindow']]]) {
    await page.click(sel);
    assert.deepEqual((await calls(page)).at(-1), call, sel);
  }
  await run(page, 'window.setUser("")');
  await page.click('#open-site');
  assert.deepEqual((await calls(page)).at(-1), ['openSite', '']);
});

pageTest('the title bar drags with the main button only', async page => {
  await signedIn(page);
  await forget(page);
  // Record whether the page kept the browser from starting a selection.
  await page.evaluate(() => {
    window.__prevented = [];
    addEventListener('mousedown', e => window.__prevented.push(e.defaultPrevented));
  });
  const bar = await page.locator('#titlebar').boundingBox();
  const empty = { x: bar.x + 200, y: bar.y + bar.height / 2 + 4 };
  await page.mouse.move(empty.x, empty.y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  assert.deepEqual(await calls(page), []);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await calls(page), [['dragWindow']]);
  assert.deepEqual(await page.evaluate(() => window.__prevented), [false, true]);

  // The word mark is part of the bar; the buttons on it are not.
  await page.locator('.brand').click();
  assert.deepEqual(await calls(page), [['dragWindow'], ['dragWindow']]);
  await page.click('#settings');
  assert.equal((await calls(page, 'dragWindow')).length, 2);
});

pageTest('the edges resize the window', async page => {
  await signedIn(page);
  await forget(page);
  const w = 620, h = 560;
  const table = [
    [310, 2, 'top', 'ns-resize'], [310, h - 2, 'bottom', 'ns-resize'],
    [2, 280, 'left', 'ew-resize'], [w - 2, 280, 'right', 'ew-resize'],
    [2, 2, 'topleft', 'nwse-resize'], [w - 2, 2, 'topright', 'nesw-resize'],
    [2, h - 2, 'bottomleft', 'nesw-resize'], [w - 2, h - 2, 'bottomright', 'nwse-resize'],
    [8, 2, 'top', 'ns-resize'], [w - 3, 8, 'right', 'ew-resize'],   // side handles begin 6 px in
    [w - 20, 3, 'top', 'ns-resize'],                                  // above the close button
    [310, h - 5, 'bottom', 'ns-resize'],                              // above the footer
  ];
  for (const [x, y, edge, cursor] of table) {
    assert.equal(await page.evaluate(([x, y]) => getComputedStyle(document.elementFromPoint(x, y)).cursor, [x, y]), cursor);
    await page.mouse.move(x, y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual((await calls(page)).at(-1), ['startResize', edge], `${x},${y}`);
  }
  assert.equal((await calls(page)).length, table.length, 'one call per left press, none for right ones');
  // 7 px inside the window nothing resizes.
  await page.mouse.click(300, 300 + 7);
  assert.equal((await calls(page, 'startResize')).length, table.length);
});

pageTest('the log keeps every line and follows the end', async page => {
  await signedIn(page);
  const lines = Array.from({ length: 120 }, (_, i) => `строка ${i} <b>&amp;</b>`);
  await page.evaluate(l => l.forEach(x => window.appendLog(x)), lines);
  assert.equal(await text(page, '#log'), lines.map(l => l + '\n').join(''));
  const atEnd = await page.$eval('#log', e => e.scrollHeight - e.scrollTop - e.clientHeight < 2);
  assert.ok(atEnd);
});

pageTest('screenshots of the four screens', async page => {
  await push(page, state({ chosen: false }));
  await screenshot(page, '1-setup');
  await push(page, state({ username: '' }));
  await page.fill('#username', 'Steve');
  await page.fill('#password', 'secret');
  await page.click('#do-login');
  await page.waitForFunction(() => !document.getElementById('login-error').hidden);
  await screenshot(page, '2-login');
  await run(page, 'window.setBusy(true); window.setStatus("Скачиваю игру: 812 из 2140 файлов"); window.setProgress(38)');
  await page.waitForTimeout(300);
  await screenshot(page, '3-login-busy');
  await run(page, 'window.setBusy(false)');
  await signedIn(page);
  await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
  await page.evaluate(() => {
    const log = ['Лаунчер MC.Ferrowyn запущен', 'Проверяю Java 21… готово', 'Проверяю Minecraft 1.21.1… готово',
      'Проверяю NeoForge 21.1.247… готово', 'Моды: 84 из 84 на месте', 'Сервер play.ferrowyn.ru:25565 добавлен в список',
      'Запускаю игру…', 'Игра запущена'];
    log.forEach(l => window.appendLog(l));
    window.setPlaying(true);
    window.setUpdate(true);
  });
  await screenshot(page, '4-play');
  await page.click('#settings');
  await page.click('#reinstall');
  await screenshot(page, '5-settings');
}, { answers: { serverStatus: { value: online }, login: { reject: 'Неверный ник или пароль' } } });

// The three window sizes the frame allows: smallest, default, largest.
const sizes = [{ width: 560, height: 520 }, { width: 620, height: 560 }, { width: 1100, height: 820 }];
const longNames = ['Aleksandr_Petrov', 'WWWWWWWWWWWWWWWW'];

pageTest('a long name shrinks with an ellipsis and leaves every title-bar button inside the window', async page => {
  for (const size of sizes) {
    await page.setViewportSize(size);
    for (const name of longNames) {
      const where = `${name} at ${size.width}`;
      await push(page, state({ username: name }));
      const bar = await page.evaluate(() => {
        const box = id => document.getElementById(id).getBoundingClientRect().toJSON();
        const who = document.getElementById('who');
        return {
          boxes: Object.fromEntries(['who', 'settings', 'logout', 'minimize', 'close'].map(id => [id, box(id)])),
          bar: box('titlebar'),
          width: innerWidth,
          // A control whose text does not fit is one that shrank.
          cut: Object.fromEntries(['who', 'settings', 'logout'].map(id => {
            const e = document.getElementById(id);
            return [id, e.scrollWidth > e.clientWidth];
          })),
          ellipsis: getComputedStyle(who).textOverflow,
          tip: who.title,
        };
      });
      for (const [id, b] of Object.entries(bar.boxes)) {
        assert.ok(b.width > 0 && b.left >= 0 && b.right <= bar.width && b.top >= bar.bar.top && b.bottom <= bar.bar.bottom,
          `${id} lies inside the window, ${where}: ${JSON.stringify(b)}`);
      }
      const order = ['who', 'settings', 'logout', 'minimize', 'close'].map(id => bar.boxes[id]);
      for (let i = 1; i < order.length; i++) assert.ok(order[i - 1].right <= order[i].left, `no overlap, ${where}`);
      assert.equal(bar.cut.settings, false, 'Настройки keeps its text, ' + where);
      assert.equal(bar.cut.logout, false, 'Выйти keeps its text, ' + where);
      assert.equal(bar.ellipsis, 'ellipsis');
      assert.equal(bar.tip, name, 'the whole name is the tooltip');
      assert.equal(await text(page, '#who'), name);
      await screenshot(page, `titlebar-${size.width}-${name}`);
    }
    // A short name is not cut.
    await push(page, state({ username: 'Steve' }));
    assert.equal(await page.$eval('#who', e => e.scrollWidth > e.clientWidth), false, `Steve at ${size.width}`);
  }
});

// Walks the page with Tab from its start and describes every stop: which control, whether it can
// be seen, and its outline while focused.
async function tabStops(page) {
  // Start at the top of the document: from a focused marker before everything else.
  await page.evaluate(() => {
    const start = document.createElement('span');
    start.id = 'tab-start';
    start.tabIndex = -1;
    document.body.prepend(start);
    start.focus();
  });
  const stops = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      return {
        id: e.id || `${e.name}=${e.value}`,
        seen: e.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && r.width > 0 && r.height > 0 &&
          r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
        mark: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
        visible: e.matches(':focus-visible'),
      };
    });
    if (!stop || stops.some(s => s.id === stop.id)) break;
    stops.push(stop);
  }
  await page.evaluate(() => document.getElementById('tab-start').remove());
  return stops;
}

const focusMark = 'solid 2px rgb(242, 236, 229)';

pageTest('every Tab stop of every screen shows the focus mark; the window buttons come last', async page => {
  const screens = [
    ['login', () => push(page, state({ username: '' })),
      ['username', 'password', 'do-login', 'open-site']],
    ['setup', () => push(page, state({ chosen: false })),
      ['place=user', 'do-setup']],
    ['play', async () => {
      await signedIn(page);
      await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
    }, ['who', 'settings', 'logout', 'server-players', 'refresh-server', 'log', 'open-game-folder', 'copy-log', 'play']],
    ['settings', () => page.click('#settings'),
      ['who', 'settings', 'logout', 'settings-back', 'memory', 'change-place', 'reinstall', 'play']],
    ['play with a failure, an update and a game', async () => {
      await page.click('#settings-back');
      await run(page, 'window.setError("Нет сети"); window.setUpdate(true); window.setPlaying(true)');
    }, ['who', 'settings', 'logout', 'server-players', 'refresh-server', 'log', 'open-game-folder', 'copy-log', 'retry',
      'update', 'stop']],
    ['folder change', async () => {
      await run(page, 'window.setError(""); window.setUpdate(false); window.setPlaying(false)');
      await page.click('#settings');
      await page.click('#change-place');
    }, ['place=user', 'do-setup', 'setup-cancel']],
  ];
  for (const [name, open, controls] of screens) {
    await open();
    const stops = await tabStops(page);
    assert.deepEqual(stops.map(s => s.id), [...controls, 'minimize', 'close'], name);
    for (const s of stops) {
      assert.ok(s.seen, `${name}: ${s.id} can be seen`);
      assert.ok(s.visible, `${name}: ${s.id} shows as focused from the keyboard`);
      assert.equal(s.mark, focusMark, `${name}: ${s.id}`);
    }
  }
}, { answers: { serverStatus: { value: online } } });

pageTest('the login screen puts the cursor in Ник, and leaves it where the player is', async page => {
  const focused = () => page.evaluate(() => document.activeElement?.id);
  assert.equal(await focused(), 'username', 'at start');
  await push(page, state({ username: '' }));
  assert.equal(await focused(), 'username');
  await page.keyboard.type('Steve');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'password');
  // Another state while the player types does not take the cursor away.
  await push(page, state({ username: '' }));
  assert.equal(await focused(), 'password');
  await signedIn(page);
  await run(page, 'window.setUser("")');
  assert.equal(await focused(), 'username', 'after signing out');
});

pageTest('screenshots of the focus mark on each kind of control', async page => {
  const kinds = [
    // the screen, the control, the name of the picture
    [() => push(page, state({ username: '' })), 'username', 'field'],
    [null, 'do-login', 'button'],
    [null, 'open-site', 'link'],
    [null, 'close', 'window-button'],
    [() => push(page, state({ chosen: false })), 'input[value=user]', 'radio'],
    [async () => {
      await signedIn(page);
      await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
    }, 'who', 'name'],
    [null, 'settings', 'ghost-button'],
    [null, 'refresh-server', 'icon-button'],
    [null, 'log', 'log'],
    [() => page.click('#settings'), 'memory', 'slider'],
  ];
  for (const [open, control, name] of kinds) {
    if (open) await open();
    const sel = control.includes('[') ? control : '#' + control;
    // Reach the control with Tab from a marker just before it, so that the focus is the keyboard's.
    await page.evaluate(s => {
      const start = document.createElement('span');
      start.id = 'tab-start';
      start.tabIndex = -1;
      document.querySelector(s).before(start);
      start.focus();
    }, sel);
    await page.keyboard.press('Tab');
    await page.evaluate(() => document.getElementById('tab-start').remove());
    assert.equal(await page.$eval(sel, e => e === document.activeElement && e.matches(':focus-visible')), true, name);
    // The picture shows the control with what frames it (a choice around its radio).
    const box = await page.$eval(sel, e => (e.closest('.choice') ?? e).getBoundingClientRect().toJSON());
    const pad = 10;
    const vp = page.viewportSize();
    const clip = { x: Math.max(0, box.x - pad), y: Math.max(0, box.y - pad) };
    clip.width = Math.min(vp.width, box.x + box.width + pad) - clip.x;
    clip.height = Math.min(Math.min(vp.height, box.y + Math.min(box.height, 120) + pad)) - clip.y;
    await screenshot(page, `focus-${name}`, { clip });
  }
}, { answers: { serverStatus: { value: online } } });

pageTest('a single large download shows its size and speed whole, with the bar, at every size', async page => {
  const status = 'Скачиваю Java 21… 12,4 из 45,3 МБ · 2,1 МБ/с';
  for (const size of sizes) {
    await page.setViewportSize(size);
    for (const [where, s] of [['login', state({ username: '' })], ['play', state({ username: 'Aleksandr_Petrov' })]]) {
      await push(page, s);
      await run(page, `window.setBusy(true); window.setStatus(${JSON.stringify(status)}); window.setProgress(27)`);
      assert.equal(await text(page, '#status'), status);
      assert.equal(await page.$eval('#status', e => e.scrollWidth <= e.clientWidth), true, `not cut, ${where} at ${size.width}`);
      assert.equal(await visible(page, '#bar'), true);
      await page.waitForTimeout(300);
      await screenshot(page, `java-download-${where}-${size.width}`);
      await run(page, 'window.setProgress(0); window.setStatus("Распаковываю Java…")');
      assert.equal(await visible(page, '#bar'), false);
      await run(page, 'window.setBusy(false)');
    }
  }
});

pageTest('the cause line stands muted under the failure text, hidden when empty, gone with the failure', async page => {
  await signedIn(page);
  const cause = 'Причина: не хватает мода create (нужен моду createaddition); мод jei слишком старый (нужна ' +
    'версия 19.21.0 или новее, есть 19.8.2.99, нужен моду createaddition); не хватает мода curios (нужен моду artifacts).';
  assert.equal(await visible(page, '#cause'), false);
  await run(page, 'window.setError("Игра не запустилась")');
  await run(page, `window.setCause(${JSON.stringify(cause)})`);
  assert.equal(await visible(page, '#cause'), true);
  // Two lines at the most: this long one keeps its start and end, and is whole as the tooltip.
  const shown = await text(page, '#cause');
  assert.ok(shown.startsWith('Причина: не хватает мода create') && shown.endsWith('(нужен моду artifacts).'), shown);
  const look = await page.evaluate(() => {
    const error = document.getElementById('error'), line = document.getElementById('cause');
    const footer = document.getElementById('footer').getBoundingClientRect();
    const r = line.getBoundingClientRect(), e = error.getBoundingClientRect();
    return {
      next: error.nextElementSibling.id, cls: line.className, color: getComputedStyle(line).color,
      below: r.top >= e.bottom, inside: r.bottom <= footer.bottom && e.top >= footer.top, title: line.title,
    };
  });
  assert.deepEqual(look, { next: 'cause', cls: 'cause', color: 'rgb(164, 150, 138)', below: true, inside: true, title: cause });
  await screenshot(page, 'footer-with-cause');
  await run(page, 'window.setCause("")');
  assert.equal(await visible(page, '#cause'), false);
  // The failure cleared (a new run, "Повторить") takes its cause with it.
  await run(page, `window.setCause(${JSON.stringify(cause)})`);
  await run(page, 'window.setError("")');
  assert.equal(await visible(page, '#cause'), false);
  assert.equal(await text(page, '#cause'), '');
});

pageTest('the last game\'s end stands in the footer with its cause, and keeps "Играть" ready', async page => {
  await signedIn(page);
  await run(page, 'window.setLastRun("Игра завершилась с ошибкой (код выхода 1)")');
  await run(page, 'window.setCause("Причина: мод create не смог загрузиться.")');
  assert.equal(await text(page, '#last-run'), 'Игра завершилась с ошибкой (код выхода 1)');
  assert.equal(await visible(page, '#retry'), false);
  assert.equal(await page.$eval('#play', e => e.disabled), false);
  // The pre-download at a start clears the failure text, not the last game's cause.
  await run(page, 'window.setBusy(true)');
  await run(page, 'window.setBusy(false)');
  assert.equal(await visible(page, '#cause'), true);
  await screenshot(page, 'footer-last-run');
  // A new game clears both.
  await run(page, 'window.setCause(""); window.setLastRun("")');
  assert.equal(await visible(page, '#last-run'), false);
  assert.equal(await visible(page, '#cause'), false);
  // A line told without its cause, after a failure that had one: the failure's goes with it.
  await run(page, 'window.setError("Игра не запустилась"); window.setCause("Причина: x")');
  await run(page, 'window.setError("")');
  assert.equal(await visible(page, '#cause'), false);
});

pageTest('the support buttons beside the log', async page => {
  await signedIn(page);
  assert.equal(await visible(page, '#copy-log'), true);
  assert.equal(await visible(page, '#open-game-folder'), true);
  assert.equal(await visible(page, '#open-crash-report'), false);
  await run(page, 'window.setCrashReport(true)');
  assert.equal(await visible(page, '#open-crash-report'), true);
  await forget(page);
  await page.click('#open-game-folder');
  await page.click('#open-crash-report');
  assert.deepEqual(await calls(page), [['openGameFolder'], ['openCrashReport']]);
  await run(page, 'window.setCrashReport(false)');
  assert.equal(await visible(page, '#open-crash-report'), false);

  // "Скопировать журнал" hands the page's log over, says "Скопировано" once it is done and
  // goes back after a while.
  await run(page, 'window.appendLog("Игра закрылась сразу. Последние строки:"); window.appendLog("  line 1")');
  await answer(page, 'copyLog', 'hold');
  await forget(page);
  await page.click('#copy-log');
  assert.deepEqual(await calls(page), [['copyLog', 'Игра закрылась сразу. Последние строки:\n  line 1\n']]);
  assert.equal(await disabled(page, '#copy-log'), true);
  await settle(page, 'copyLog', 'resolve');
  await page.waitForFunction(() => document.getElementById('copy-log').textContent === 'Скопировано');
  assert.equal(await disabled(page, '#copy-log'), false);
  await screenshot(page, 'support-buttons', { clip: await page.locator('.log-tools').boundingBox() });
  await page.clock.runFor(3100);
  assert.equal(await text(page, '#copy-log'), 'Скопировать журнал');

  // A refusal shows its text as a failure.
  await answer(page, 'copyLog', { reject: 'не удалось скопировать журнал' });
  await page.click('#copy-log');
  await page.waitForFunction(() => document.getElementById('error').textContent === 'не удалось скопировать журнал');
  assert.equal(await text(page, '#copy-log'), 'Скопировать журнал');
});

// The cause line under the footer's failure text.
pageTest('the cause stands muted under the failure on every screen and goes with it', async page => {
  const cause = 'нет связи с сервером авторизации: нет связи с сервером';
  const box = sel => page.locator(sel).boundingBox();
  await page.setViewportSize({ width: 1366, height: 768 });
  for (const s of [state({ username: '' }), state({ username: 'Steve' }), state({ username: '', chosen: false })]) {
    await push(page, s);
    await run(page, `window.setError("Не удалось скачать файлы"); window.setCause(${JSON.stringify(cause)})`);
    assert.equal(await footerShown(page), true);
    assert.equal(await visible(page, '#cause'), true);
    assert.equal(await text(page, '#cause'), cause);
    assert.equal(await page.$eval('#cause', e => e.title), cause);
    const [error, under] = [await box('#error'), await box('#cause')];
    assert.ok(under.y >= error.y + error.height - 1, 'the cause is below the failure text');
    assert.equal(await page.$eval('#cause', e => getComputedStyle(e).color), 'rgb(164, 150, 138)');
    // Clearing the failure (retry, a new download, a sign-out) takes the cause with it.
    await run(page, 'window.setError("")');
    assert.equal(await visible(page, '#cause'), false);
    assert.equal(await text(page, '#cause'), '');
  }
  // An empty cause hides the line under a failure that stays.
  await run(page, 'window.setError("Не удалось скачать файлы"); window.setCause("x"); window.setCause("")');
  assert.equal(await visible(page, '#cause'), false);
  assert.equal(await visible(page, '#error'), true);
  // Text, never markup.
  await run(page, 'window.setCause("<b id=bold>жирный</b>")');
  assert.equal(await page.$('#bold'), null);
  assert.equal(await text(page, '#cause'), '<b id=bold>жирный</b>');
  await screenshot(page, 'cause-under-failure');
});

pageTest('a cause too long for the footer keeps both its ends and shows whole as the tooltip', async page => {
  await page.setViewportSize({ width: 560, height: 520 });
  await push(page, state({ username: '' }));
  const cause = 'не удалось скачать Java: запись /home/игрок/.local/share/MC.Ferrowyn/runtime/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz.part: нет места на диске';
  await run(page, `window.setError("Не удалось скачать файлы"); window.setCause(${JSON.stringify(cause)})`);
  const shown = await text(page, '#cause');
  assert.ok(shown.startsWith('не удалось скачать Java:'), shown);
  assert.ok(shown.endsWith(': нет места на диске'), shown);
  assert.ok(shown.includes('…') && shown.length < cause.length, shown);
  assert.equal(await page.$eval('#cause', e => e.scrollWidth <= e.clientWidth), true, 'one line that fits');
  assert.equal(await page.$eval('#cause', e => e.title), cause);
  // Wider, the whole text comes back.
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(c => document.getElementById('cause').textContent === c, cause);
});

pageTest('an ended session brings back the sign-in form with the name and a note', async page => {
  await signedIn(page);
  await run(page, 'window.setExpired("Steve")');
  assert.deepEqual(await screenShown(page), ['screen-login']);
  assert.equal(await visible(page, '#login-note'), true);
  assert.equal(await text(page, '#login-note'), 'Сессия истекла, войдите снова');
  assert.equal(await page.inputValue('#username'), 'Steve');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  const [note, form] = [await page.locator('#login-note').boundingBox(), await page.locator('#username').boundingBox()];
  assert.ok(note.y + note.height <= form.y, 'the note stands above the form');
  // Signing in again takes the note away, whatever the answer.
  await page.fill('#password', 'pw');
  await page.click('#do-login');
  assert.equal(await visible(page, '#login-note'), false);
  await run(page, 'window.setExpired("Steve")');
  await signedIn(page);
  assert.equal(await visible(page, '#login-note'), false);
}, { answers: { serverStatus: { value: online }, login: { reject: 'Неверный ник или пароль' } } });

pageTest('the player count lists who plays on hover and focus, as text, at most 12', async page => {
  const many = Array.from({ length: 15 }, (_, i) => 'Игрок' + (i + 1));
  const table = [
    // names, players online, the lines of the list (none: no list)
    [['Steve', 'Alex'], 2, ['Steve', 'Alex']],
    [many, 15, [...many.slice(0, 12), 'и ещё 3']],
    [['Steve'], 9, ['Steve', 'и ещё 8']],
    [['<img src=x onerror="window.hit=1">'], 1, ['<img src=x onerror="window.hit=1">']],
    [[], 4, null],
    [null, 4, null],
  ];
  await signedIn(page);
  for (const [names, players, lines] of table) {
    await answer(page, 'serverStatus', { value: { online: true, players, max: 30, version: '1.21.1', names } });
    await page.click('#refresh-server');
    await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
    await page.mouse.move(0, 0);
    if (!lines) {
      await page.hover('#server-players b');
      assert.equal(await visible(page, '#server-names'), false, JSON.stringify(names));
      assert.equal(await page.$eval('#server-players', e => e.tabIndex), -1);
      continue;
    }
    assert.equal(await visible(page, '#server-names'), false, 'closed until asked');
    await page.hover('#server-players b');
    assert.equal(await visible(page, '#server-names'), true);
    assert.deepEqual(await page.$$eval('#server-names > div', ds => ds.map(d => d.textContent)), lines);
    await page.mouse.move(0, 0);
    assert.equal(await visible(page, '#server-names'), false);
    await page.focus('#server-players');
    assert.equal(await visible(page, '#server-names'), true, 'the keyboard opens it too');
    if (names.length === 15) await screenshot(page, 'server-players-list');
    await page.locator('#server-players').blur();
    assert.equal(await visible(page, '#server-names'), false);
  }
  assert.equal(await page.evaluate(() => window.hit), undefined, 'a name is never markup');
}, { answers: { serverStatus: { value: online } } });

pageTest('Escape leaves the settings and the folder change; each screen focuses its first control', async page => {
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.value);
  await signedIn(page);
  await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
  await page.click('#settings');
  assert.equal(await focused(), 'settings-back');
  await page.keyboard.press('Escape');
  assert.deepEqual(await screenShown(page), ['screen-play']);
  await page.click('#settings');
  await page.click('#change-place');
  assert.deepEqual(await screenShown(page), ['screen-setup']);
  assert.equal(await focused(), 'user', 'the chosen place');
  await page.keyboard.press('Escape');
  assert.deepEqual(await screenShown(page), ['screen-play']);
  assert.deepEqual(await calls(page, 'setLocation'), []);
  // At the first start there is nothing to go back to: Escape does nothing.
  await push(page, state({ chosen: false }));
  await page.keyboard.press('Escape');
  assert.deepEqual(await screenShown(page), ['screen-setup']);
  // Escape on the login screen leaves it as it is.
  await push(page, state({ username: '' }));
  await page.keyboard.press('Escape');
  assert.deepEqual(await screenShown(page), ['screen-login']);
}, { answers: { serverStatus: { value: online } } });

pageTest('the armed reinstall and stop buttons take the danger colour until disarmed', async page => {
  const colour = sel => page.$eval(sel, e => getComputedStyle(e).backgroundColor);
  await signedIn(page);
  await run(page, 'window.setPlaying(true)');
  await page.click('#settings');
  const accent = await colour('#reinstall');
  await page.click('#reinstall');
  assert.equal(await colour('#reinstall'), 'rgb(224, 139, 132)');
  await page.click('#settings-back');
  await page.click('#stop');
  assert.equal(await colour('#stop'), 'rgb(224, 139, 132)');
  await page.click('#stop');
  assert.notEqual(await colour('#stop'), 'rgb(224, 139, 132)', 'the second press disarms');
  await page.click('#settings');
  await page.click('#reinstall');
  // The second press disarms and sends the call; the button under the pointer is then disabled
  // or hovered, depending on how soon the answer comes, but never the danger colour.
  assert.notEqual(await colour('#reinstall'), 'rgb(224, 139, 132)', 'the second press disarms');
  assert.notEqual(accent, 'rgb(224, 139, 132)');
}, { answers: { serverStatus: { value: online } } });

pageTest('the log keeps to its last line through a resize, and stays where the player scrolled', async page => {
  await signedIn(page);
  await run(page, 'for (let i = 0; i < 200; i++) window.appendLog("строка " + i)');
  const atEnd = () => page.$eval('#log', l => l.scrollTop + l.clientHeight >= l.scrollHeight - 2);
  assert.equal(await atEnd(), true);
  await page.setViewportSize({ width: 560, height: 520 });
  await page.waitForFunction(() => { const l = document.getElementById('log'); return l.scrollTop + l.clientHeight >= l.scrollHeight - 2; });
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(() => { const l = document.getElementById('log'); return l.scrollTop + l.clientHeight >= l.scrollHeight - 2; });
  assert.equal(await atEnd(), true);
  // Scrolled up by the player, it stays there.
  await page.$eval('#log', l => { l.scrollTop = 0; });
  await page.waitForTimeout(50);
  await page.setViewportSize({ width: 700, height: 600 });
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('#log', l => l.scrollTop), 0);
}, { answers: { serverStatus: { value: online } } });

// The launcher's calls come in one after another, quicker than frames: a line appended and, in the
// same moment, the crash report's button shown (which wraps the buttons under the log at the
// smallest window and so takes height from the log) leave the log at its last line.
pageTest('the log keeps to its last line when the buttons under it take more room', async page => {
  await page.setViewportSize({ width: 560, height: 520 });
  await signedIn(page);
  await run(page, 'for (let i = 0; i < 200; i++) window.appendLog("строка " + i)');
  const before = await page.$eval('#log', l => l.clientHeight);
  await run(page, `window.appendLog("Причина: игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас 6144 МБ).");
                   window.setCrashReport(true)`);
  await page.waitForTimeout(100);
  assert.ok(await page.$eval('#log', l => l.clientHeight) < before, 'the buttons wrap and the log is lower');
  assert.equal(await page.$eval('#log', l => l.scrollTop + l.clientHeight >= l.scrollHeight - 2), true);
}, { answers: { serverStatus: { value: online } } });

pageTest('the footer shows the preparation step beside a status that is cut to fit with its whole text as tooltip', async page => {
  await page.setViewportSize({ width: 560, height: 520 });
  await push(page, state({ username: '' }));
  const long = 'Скачиваю новую версию… 0,6 из 48,3 МБ · 2,1 МБ/с · осталось 22 с';
  await run(page, `window.setBusy(true); window.setStatus(${JSON.stringify(long)}); window.setStep(3, 8); window.setProgress(40)`);
  assert.equal(await footerShown(page), true);
  assert.equal(await text(page, '#step'), 'Шаг 3 из 8');
  assert.equal(await page.$eval('#status', e => e.title), long);
  const [status, step] = [await page.locator('#status').boundingBox(), await page.locator('#step').boundingBox()];
  assert.ok(status.x + status.width <= step.x, 'the step stands beside the status, never over it');
  assert.ok(Math.abs(status.y - step.y) < 8, 'on the same line');
  assert.equal(await page.$eval('#status', e => getComputedStyle(e).textOverflow), 'ellipsis');
  await screenshot(page, 'footer-step-560');
  for (const [n, want] of [[1, 'Шаг 1 из 8'], [8, 'Шаг 8 из 8'], [0, '']]) {
    await run(page, `window.setStep(${n}, 8)`);
    assert.equal(await visible(page, '#step'), n > 0);
    assert.equal(await text(page, '#step'), want);
  }
  await run(page, 'window.setStep(5, 8); window.setBusy(false)');
  assert.equal(await visible(page, '#step'), false, 'the end of the work hides the step');
  assert.equal(await page.$eval('#status', e => e.title), '');
});

pageTest('while work of unknown length runs the bar keeps moving; a measured progress stops it', async page => {
  await push(page, state({ username: 'Steve' }));
  const offset = () => page.$eval('#bar-fill', e => new DOMMatrix(getComputedStyle(e).transform).m41);
  await run(page, 'window.setBusy(true); window.setProgress(100); window.setWaiting(true)');
  assert.equal(await visible(page, '#bar'), true);
  const first = await offset();
  await page.waitForTimeout(300);
  assert.notEqual(await offset(), first, 'the fill moves');
  await run(page, 'window.setProgress(40)');
  assert.equal(await page.$eval('#bar-fill', e => getComputedStyle(e).animationName), 'none');
  await run(page, 'window.setWaiting(true); window.setBusy(false)');
  assert.equal(await visible(page, '#bar'), false);
  assert.equal(await page.$eval('#bar', e => e.classList.contains('waiting')), false);
});
