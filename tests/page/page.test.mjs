// The launcher page in headless Chromium, with the launcher's bindings played by a stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  answer, calls, forget, openPage, pageFile, pageTests, pending, run, screenshot, settle, state, text, visible,
  accessibilityTree, saveText, treeNodes, treeText,
} from './harness.mjs';

const { pageTest, browser } = pageTests();

const online = { online: true, players: 7, max: 30, version: '1.21.1', names: ['Steve'] };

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
  const opened = await openPage(browser());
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
    // what arrives, the screen, whether the signed-in controls show (the settings show on the
    // sign-in form too)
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
    for (const id of ['#who', '#logout', '#play']) assert.equal(await visible(page, id), inside, `${screen} ${id}`);
    assert.equal(await visible(page, '#settings'), screen !== 'screen-setup', `${screen} #settings`);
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
  assert.equal(await text(page, '#memory-value'), '6,5\u00a0ГБ');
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
  // A decimal comma and a non-breaking space; a screen reader hears the same words.
  for (const [mb, label] of [[2048, '2 ГБ'], [6144, '6 ГБ'], [6656, '6,5 ГБ'], [16384, '16 ГБ']]) {
    await push(page, state({ username: 'Steve', memoryMb: mb }));
    assert.equal(await text(page, '#memory-value'), label.replace(' ', '\u00a0'), String(mb));
    assert.equal(await page.getAttribute('#memory', 'aria-valuetext'), label.replace(' ', '\u00a0'), String(mb));
  }
  await push(page, state({ username: 'Steve', memoryMb: 6144 }));
  await page.click('#settings');
  await forget(page);
  await page.focus('#memory');
  await page.keyboard.press('ArrowRight');
  assert.equal(await text(page, '#memory-value'), '6,5\u00a0ГБ');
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
      ['settings', 'username', 'password', 'show-password', 'forgot-password', 'do-login', 'open-site']],
    ['setup', () => push(page, state({ chosen: false })),
      ['place=user', 'do-setup']],
    ['play', async () => {
      await signedIn(page);
      await page.waitForFunction(() => !document.getElementById('refresh-server').disabled);
    }, ['who', 'settings', 'logout', 'server-players', 'refresh-server', 'log', 'open-game-folder', 'copy-log', 'play']],
    ['settings', () => page.click('#settings'),
      ['who', 'settings', 'logout', 'settings-back', 'memory', 'fullscreen', 'game-width', 'game-height', 'keep-open',
        'change-place', 'check-files', 'reinstall', 'play']],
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
  // With the name kept, the caret is in the password.
  await run(page, 'window.setUser("")');
  assert.equal(await focused(), 'password', 'after signing out');
  await page.fill('#username', '');
  await push(page, state({ username: 'Steve' }));
  await run(page, 'window.setUser("")');
  assert.equal(await focused(), 'username', 'after signing out without a name');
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
  let cause = 'не удалось скачать Java: запись /home/игрок/.local/share/MC.Ferrowyn/runtime/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz.part: нет места на диске';
  // Long enough for the four lines of the smallest window's footer.
  cause = cause.replace('/runtime/', '/' + 'очень-длинная-папка/'.repeat(12) + 'runtime/');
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

// ---- the site's news, what is new in the pack, the player's face, the check of the files ----

const news = [
  { title: '<img src=x onerror="window.__xss=1">Вайп <b>карты</b>', date: '2030-01-03', path: '',
    text: 'Очень длинный текст новости, который никак не помещается в две строки карточки. '.repeat(8) },
  { title: 'Новый мод', date: '2029-12-31', text: 'Коротко.', path: '/news/2' },
  { title: 'Турнир', date: '2030-06-01', text: '', path: 'https://elsewhere.example/x' },
  { title: 'Четвёртая', date: '2030-06-02', text: 'не показывается', path: '' },
];

pageTest('news: Russian dates, the year only when not this one, two lines with the whole text as the tooltip, markup as text', async page => {
  await page.clock.setSystemTime(Date.UTC(2030, 5, 15, 12));
  await signedIn(page);
  assert.equal(await visible(page, '#news'), false, 'no news block before any news');
  await page.evaluate(n => window.setNews(n), news);
  const items = await page.$$eval('#news .news-item', els => els.map(e => ({
    title: e.querySelector('.news-title').textContent,
    date: e.querySelector('.news-date').textContent,
    text: e.querySelector('.news-text')?.textContent ?? null,
    tip: e.querySelector('.news-text')?.title ?? null,
  })));
  assert.deepEqual(items.map(i => [i.title, i.date]), [
    [news[0].title, '3 января'], ['Новый мод', '31 декабря 2029'], ['Турнир', '1 июня']]);
  assert.equal(await page.$$eval('#news img, #news b', e => e.length), 0, 'markup in a title is text');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(items[0].tip, news[0].text);
  const cut = await page.$eval('#news .news-text', e => ({
    lines: Math.round(e.clientHeight / parseFloat(getComputedStyle(e).lineHeight)), more: e.scrollHeight > e.clientHeight + 1 }));
  assert.deepEqual(cut, { lines: 2, more: true }, 'the long text is cut to two lines');
  assert.equal(items[2].text, null, 'no text, no line for it');
  // The news sit under the server card.
  const card = await page.locator('.server').boundingBox(), box = await page.locator('#news').boundingBox();
  assert.ok(box.y >= card.y + card.height, 'under the server card');
  await screenshot(page, 'news');

  await page.evaluate(() => window.setNews([]));
  assert.equal(await visible(page, '#news'), false, 'no news, no block');
});

pageTest('news: only a piece with a path on the site is a link, opened as the site is', async page => {
  await signedIn(page);
  await page.evaluate(n => window.setNews(n), news);
  const links = await page.$$eval('#news .news-title', els => els.map(e => e.tagName));
  assert.deepEqual(links, ['SPAN', 'BUTTON', 'SPAN'], 'a path that is not on the site (an address) is no link');
  await forget(page);
  await page.click('#news .news-item:nth-child(2) .news-title');
  await page.click('#news .news-item:nth-child(1) .news-title');
  await page.click('#news .news-item:nth-child(3) .news-title');
  assert.deepEqual(await calls(page), [['openSite', '/news/2']]);
});

pageTest('what is new in the pack shows under the news until it is cleared', async page => {
  await signedIn(page);
  await page.evaluate(n => window.setNews(n), news.slice(0, 1));
  await page.evaluate(() => window.setChangelog('1.1', 'Новая карта\n<b>и</b> исправления'));
  assert.equal(await visible(page, '#changelog'), true);
  assert.equal(await text(page, '#changelog b'), 'Что нового в сборке 1.1');
  assert.match(await text(page, '#changelog'), /Новая карта\n<b>и<\/b> исправления$/);
  assert.equal(await page.$$eval('#changelog b', e => e.length), 1, 'markup in the text is text');
  const n = await page.locator('#news').boundingBox(), c = await page.locator('#changelog').boundingBox();
  assert.ok(c.y >= n.y + n.height, 'under the news');
  await page.evaluate(() => window.setChangelog('', ''));
  assert.equal(await visible(page, '#changelog'), false);
});

pageTest('«Проверить файлы» in settings runs the check and shows its log; a refusal shows in the footer', async page => {
  await signedIn(page);
  await page.click('#settings');
  await forget(page);
  await page.click('#check-files');
  assert.deepEqual(await calls(page, 'checkFiles'), [['checkFiles']]);
  assert.deepEqual(await screenShown(page), ['screen-play']);
  await answer(page, 'checkFiles', { reject: 'дождитесь окончания загрузки' });
  await page.click('#settings');
  await page.click('#check-files');
  assert.equal(await text(page, '#error'), 'дождитесь окончания загрузки');
  assert.deepEqual(await screenShown(page), ['screen-settings']);
});

// A skin of 64×64: the face in one colour, the hat layer with one pixel set in another, the rest of
// the hat see-through; anything else in a third colour.
async function drawnFace(page, skin) {
  return page.evaluate(async skin => {
    let url = '';
    if (skin) {
      const c = document.createElement('canvas');
      c.width = c.height = 64;
      const g = c.getContext('2d');
      g.fillStyle = '#00ff00'; g.fillRect(0, 0, 64, 64);
      g.clearRect(40, 8, 8, 8);
      g.fillStyle = '#ff00ff'; g.fillRect(8, 8, 8, 8);
      g.fillStyle = '#0000ff'; g.fillRect(40, 8, 1, 1);
      url = c.toDataURL('image/png');
    }
    const current = () => getComputedStyle(document.getElementById('who'), '::before').backgroundImage;
    const before = current();
    window.setFace(skin ? url : 'https://skins.example/steve.png');
    // The face is drawn once the skin has loaded (an event, not a timer: the page's clock is held).
    const turn = () => new Promise(r => { const ch = new MessageChannel(); ch.port1.onmessage = r; ch.port2.postMessage(0); });
    for (let i = 0; i < 500 && current() === before; i++) await turn();
    const face = current();
    const img = new Image();
    img.src = /url\("?([^")]*)"?\)/.exec(face)[1];
    await img.decode();
    const c = document.createElement('canvas');
    c.width = c.height = 8;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = (x, y) => [...g.getImageData(x, y, 1, 1).data].slice(0, 3).map(v => v.toString(16).padStart(2, '0')).join('');
    return { size: [img.naturalWidth, img.naturalHeight], hat: px(0, 0), face: px(1, 0), middle: px(4, 4) };
  }, skin);
}

pageTest('the face beside the name: the skin\'s face with its hat over it, a default face without a skin', async page => {
  await signedIn(page);
  const drawn = await drawnFace(page, true);
  assert.deepEqual(drawn, { size: [8, 8], hat: '0000ff', face: 'ff00ff', middle: 'ff00ff' });
  const box = await page.$eval('#who', e => {
    const s = getComputedStyle(e, '::before');
    return [s.width, s.height, s.imageRendering];
  });
  assert.deepEqual(box, ['24px', '24px', 'pixelated']);
  await screenshot(page, 'face', { clip: { x: 300, y: 0, width: 320, height: 40 } });
  const fallback = await drawnFace(page, false);
  assert.notEqual(fallback.face, 'ff00ff', 'an address that is not a data: picture draws the default face');
  // A skin still loading when the default face comes (a rebuilt page runs both calls at once) does
  // not take its place afterwards.
  const late = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = c.height = 64;
    const g = c.getContext('2d');
    g.fillStyle = '#ff00ff'; g.fillRect(0, 0, 64, 64);
    const url = c.toDataURL('image/png');
    window.setFace(url);
    window.setFace('');
    const shown = getComputedStyle(document.getElementById('who'), '::before').backgroundImage;
    const skin = new Image();
    skin.src = url;
    await skin.decode();
    const turn = () => new Promise(r => { const ch = new MessageChannel(); ch.port1.onmessage = r; ch.port2.postMessage(0); });
    for (let i = 0; i < 50; i++) await turn();
    return shown === getComputedStyle(document.getElementById('who'), '::before').backgroundImage;
  });
  assert.equal(late, true, 'the later default face stays');
});

pageTest('the pack at a glance in settings: version, mods with sizes, files not from the pack, the size before a first install', async page => {
  await signedIn(page);
  assert.equal(await page.$eval('#pack-section', e => e.hidden), true, 'nothing known, nothing shown');
  await page.evaluate(() => window.setPack({ download: 1288490189, version: '1.1-demo', mods: [
    { name: 'ferrowyn-demo-core-1.0.jar', own: true, size: 356515840 },
    { name: 'Карта мира <b>1.0</b>.jar', own: true, size: 12288 },
    { name: 'свой-мод.jar', own: false, size: 900 },
  ] }));
  await page.click('#settings');
  assert.equal(await text(page, '#pack-version'), '1.1-demo');
  assert.equal(await text(page, '#pack-download'), 'Нужно скачать около 1,2 ГБ');
  const rows = await page.$$eval('#pack-mods li', els => els.map(e => [...e.children].map(c => c.textContent)));
  assert.deepEqual(rows, [
    ['ferrowyn-demo-core-1.0.jar', '340 МБ'],
    ['Карта мира <b>1.0</b>.jar', '12 КБ'],
    ['свой-мод.jar', 'не из сборки', '900 Б'],
  ]);
  await screenshot(page, 'settings-pack');
  await page.evaluate(() => window.setPack({ download: 0, version: '1.1-demo', mods: [] }));
  assert.equal(await visible(page, '#pack-download'), false, 'installed: nothing to download');
  assert.equal(await visible(page, '#pack-mods'), false);
});

// What a screen reader gets, from Chromium's accessibility tree: each screen's heading, the live
// regions of the status and of every failure, the bar's value, the slider's and the log's names.
pageTest('a screen reader hears each screen, its failures, the status and the progress', async page => {
  const tree = async file => {
    const t = await accessibilityTree(page);
    saveText(file, treeText(t) + '\n');
    return treeNodes(t);
  };
  const one = (nodes, role, name) => {
    const found = nodes.filter(n => n.role === role && (name === undefined || n.name === name));
    assert.equal(found.length, 1, `one ${role} ${name ?? ''}: ${JSON.stringify(found)}`);
    return found[0];
  };
  const said = n => treeNodes(n.children ?? []).filter(c => c.role === 'text').map(c => c.name).join('');

  await push(page, state({ username: '' }));
  await page.fill('#username', 'Steve');
  await page.fill('#password', 'wrong');
  await page.click('#do-login');
  await settle(page, 'login', 'reject', new Error('неверный ник или пароль'));
  let nodes = await tree('a11y-login.txt');
  one(nodes, 'heading', 'Вход');
  assert.equal(one(nodes, 'textbox', 'Ник').role, 'textbox');
  one(nodes, 'textbox', 'Пароль');
  const refused = one(nodes, 'alert');
  assert.equal(refused.live, 'assertive');
  assert.equal(said(refused), 'Неверный ник или пароль', 'read from a capital letter');

  await push(page, state({ username: 'Steve' }));
  await run(page, `window.setBusy(true); window.setStatus('Ресурсы игры: 533 из 2504 · 16,2 из 76,3 МБ · 3,4 МБ/с');
                   window.setProgress(21)`);
  nodes = await tree('a11y-play.txt');
  one(nodes, 'heading', 'Игра');
  const status = one(nodes, 'status');
  assert.equal(status.live, 'polite');
  assert.match(said(status), /^Ресурсы игры: 533 из 2504/);
  const bar = one(nodes, 'progressbar', 'Загрузка');
  assert.deepEqual([bar.value, bar.valuemin, bar.valuemax], [21, 0, 100]);
  // Chromium's inspector leaves aria-valuetext out of its tree (it reports the number): the words
  // are read from the attribute the tree is built from.
  assert.equal(await page.getAttribute('#bar', 'aria-valuetext'), 'Скачано 16,2 из 76,3\u00a0МБ');
  assert.equal(one(nodes, 'log', 'Журнал').live, 'polite');
  await run(page, 'window.setWaiting(true)');
  nodes = await tree('a11y-play-waiting.txt');
  assert.equal(one(nodes, 'progressbar', 'Загрузка').value, undefined, 'waiting has no value');
  assert.equal(await page.getAttribute('#bar', 'aria-valuetext'), null);
  await run(page, 'window.setProgress(50); window.setStatus("Проверяю файлы…")');
  assert.equal(await page.getAttribute('#bar', 'aria-valuetext'), '50\u00a0%', 'without an amount, the share');

  await run(page, `window.setBusy(false); window.setError('не удалось скачать файлы');
                   window.setCause('На диске не хватает места. Освободите место или выберите другую папку в настройках.')`);
  nodes = await tree('a11y-play-failed.txt');
  const failure = one(nodes, 'alert');
  assert.equal(failure.live, 'assertive');
  assert.equal(said(failure), 'Не удалось скачать файлы');
  assert.equal(failure.description, 'На диске не хватает места. Освободите место или выберите другую папку в настройках.',
    'the cause is read with the failure');

  await page.click('#settings');
  nodes = await tree('a11y-settings.txt');
  one(nodes, 'heading', 'Настройки');
  const memory = one(nodes, 'slider', 'Память для игры');
  assert.equal(memory.value, 6144);
  assert.equal(await page.getAttribute('#memory', 'aria-valuetext'), '6\u00a0ГБ');

  await run(page, 'window.setError("")');
  await page.click('#change-place');
  await page.click('#do-setup');
  await settle(page, 'setLocation', 'reject', new Error('нет доступа к папке'));
  nodes = await tree('a11y-setup.txt');
  one(nodes, 'heading', 'Куда скачивать игру?');
  assert.equal(said(one(nodes, 'alert')), 'Нет доступа к папке');
  assert.equal(nodes.filter(n => n.role === 'radio').length, 3);  // the two places and «Другая папка…»
}, { answers: { login: 'hold', setLocation: 'hold', serverStatus: { value: online } } });

pageTest('after a sign-in «Играть» has the focus, at once or as soon as it can be pressed', async page => {
  const focused = () => page.evaluate(() => document.activeElement?.id);
  await push(page, state({ username: '' }));
  // The launcher's answer to the sign-in brings the play screen, with nothing running.
  await page.fill('#username', 'Steve');
  await page.fill('#password', 'steve');
  await page.press('#password', 'Enter');
  assert.equal(await text(page, '#do-login'), 'Вхожу…', 'while the answer is awaited');
  assert.equal(await disabled(page, '#do-login'), true);
  await run(page, 'window.setUser("Steve")');
  await settle(page, 'login', 'resolve');
  assert.equal(await focused(), 'play');
  await forget(page);
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'play'), [['play']], 'Enter plays');
  assert.equal(await text(page, '#do-login'), 'Войти');

  // With a download running «Играть» cannot be pressed yet: the focus comes to it when it can,
  // unless the player has gone elsewhere meanwhile.
  for (const elsewhere of [false, true]) {
    await run(page, 'window.setUser(""); window.setBusy(true)');
    await page.fill('#password', 'steve');
    await page.press('#password', 'Enter');
    await run(page, 'window.setUser("Steve")');
    await settle(page, 'login', 'resolve');
    assert.notEqual(await focused(), 'refresh-server');
    if (elsewhere) await page.focus('#copy-log');
    await run(page, 'window.setBusy(false)');
    assert.equal(await focused(), elsewhere ? 'copy-log' : 'play', `moved elsewhere: ${elsewhere}`);
  }
}, { answers: { login: 'hold', serverStatus: { value: online } } });

pageTest('while a sign-in waits the player can open the settings and come back', async page => {
  await push(page, state({ username: '' }));
  await page.fill('#username', 'Steve');
  await page.fill('#password', 'steve');
  await page.click('#do-login');
  await page.click('#settings');
  assert.deepEqual(await screenShown(page), ['screen-settings']);
  assert.equal(await footerShown(page), false, 'nothing to play before the sign-in');
  // The folder can be changed before the sign-in.
  assert.equal(await visible(page, '#change-place'), true);
  await page.keyboard.press('Escape');
  assert.deepEqual(await screenShown(page), ['screen-login']);
  assert.equal(await text(page, '#do-login'), 'Вхожу…');
  await settle(page, 'login', 'reject', new Error('Сервер авторизации недоступен.'));
  assert.equal(await text(page, '#do-login'), 'Войти');
  assert.equal(await disabled(page, '#do-login'), false);
  await page.click('#settings');
  await page.click('#settings-back');
  assert.deepEqual(await screenShown(page), ['screen-login']);
}, { answers: { login: 'hold' } });

pageTest('Enter on a folder choice continues', async page => {
  await push(page, state({ chosen: false }));
  await page.focus('input[value=user]');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'setLocation'), [['setLocation', 'portable']]);
});

pageTest('«Играть» cannot be pressed while the launcher updates itself', async page => {
  await signedIn(page);
  await run(page, 'window.setUpdate(true)');
  assert.equal(await disabled(page, '#play'), false);
  await page.click('#update');
  assert.equal(await disabled(page, '#play'), true);
  await settle(page, 'updateLauncher', 'reject', new Error('не удалось скачать новую версию'));
  assert.equal(await disabled(page, '#play'), true, 'the failure stands in the footer');
  await run(page, 'window.setError("")');
  assert.equal(await disabled(page, '#play'), false);
}, { answers: { updateLauncher: 'hold' } });

// On the play screen the status has a row of its own: «Обновить лаунчер», «Завершить» and «Играть»
// beside the bar never squeeze it.
pageTest('the status line has its own row above the bar and the buttons', async page => {
  const status = 'Ресурсы игры: 533 из 2504 · 16,2 из 76,3\u00a0МБ · 3,4\u00a0МБ/с · осталось 18\u00a0с';
  for (const width of [560, 1100]) {
    await page.setViewportSize({ width, height: width === 560 ? 520 : 768 });
    await signedIn(page);
    await run(page, `window.setUpdate(true); window.setBusy(true); window.setStep(3, 8);
                     window.setStatus(${JSON.stringify(status)}); window.setProgress(21)`);
    const box = sel => page.locator(sel).boundingBox();
    const [line, play, update, bar, footer] = [await box('#status-line'), await box('#play'), await box('#update'),
      await box('#bar'), await box('#footer')];
    assert.ok(line.y + line.height <= Math.min(play.y, update.y, bar.y) + 1, `above the bar and the buttons at ${width}`);
    assert.ok(line.width >= footer.width - 40, `the whole width at ${width}: ${line.width} of ${footer.width}`);
    // At 1100 the whole status shows; at 560 it is cut only where the window ends (the tooltip has it).
    if (width === 1100) assert.equal(await page.$eval('#status', e => e.scrollWidth <= e.clientWidth), true, `whole at ${width}`);
    const [shown, step] = [await box("#status"), await box("#step")];
    if (width === 560) assert.ok(shown.width + step.width + 10 >= line.width - 2, `the status and the step fill the row at ${width}`);
    assert.ok(footer.y + footer.height <= (await page.viewportSize()).height + 1, 'the footer stays in the window');
    // The demo walk finds these by their places: the footer 82 pixels high, the bar's middle and
    // «Играть» about 30 pixels above its bottom.
    assert.equal(footer.height, 82);
    const bottom = footer.y + footer.height;
    assert.ok(Math.abs(bottom - (bar.y + bar.height / 2) - 30) <= 2, `the bar's middle at ${bottom - bar.y - bar.height / 2}`);
    assert.ok(bottom - 31 > play.y && bottom - 31 < play.y + play.height, 'Играть under the walk\'s place');
    await screenshot(page, `footer-status-row-${width}`);
    // Without a status the footer is as it was.
    await run(page, 'window.setBusy(false)');
    assert.equal((await box('#footer')).height, 62);
  }
});

// The failures the launcher tells in the footer, as it words them: each says what to do, shows
// whole (never cut in its middle) and names no path, in the smallest window and a large one.
const advice = {
  'no-space': ['Не удалось скачать файлы', 'На диске не хватает места (нужно ещё около 312\u00a0МБ). Освободите место или выберите другую папку в настройках.'],
  'account-server': ['Не удалось подготовить игру', 'Сервер авторизации недоступен. Проверьте интернет; если он есть — сервер временно не работает, попробуйте позже.'],
  'certificate': ['Не удалось скачать файлы', 'Сертификат сервера не прошёл проверку. Проверьте дату и время на компьютере, затем попробуйте другую сеть.'],
  'held-file': ['Не удалось скачать файлы', 'Файл занят другой программой. Закройте игру и антивирус, если он держит файл, и нажмите «Повторить».'],
  'read-only': ['Не удалось скачать файлы', 'Диск доступен только для чтения. Выберите другую папку в настройках.'],
  'no-connection': ['Не удалось скачать файлы', 'Нет связи с сервером. Проверьте интернет и нажмите «Повторить».'],
};

pageTest('each failure says what to do, whole and without a path, at 560×520 and 1100×768', async page => {
  for (const size of [{ width: 560, height: 520 }, { width: 1100, height: 768 }]) {
    await page.setViewportSize(size);
    await signedIn(page);
    for (const [name, [failure, cause]] of Object.entries(advice)) {
      await run(page, `window.setError(${JSON.stringify(failure)}); window.setCause(${JSON.stringify(cause)})`);
      await page.waitForTimeout(50);  // the cause is fitted after the footer's resize
      assert.equal(await text(page, '#cause'), cause, `${name} whole at ${size.width}`);
      const footer = await page.$eval('#footer', e => e.innerText);
      assert.doesNotMatch(footer, /[/\\]/, `${name}: no path at ${size.width}`);
      const [box, play, retry] = [await page.locator('#cause').boundingBox(), await page.locator('#play').boundingBox(),
        await page.locator('#retry').boundingBox()];
      assert.ok(box.x + box.width <= Math.min(play.x, retry.x), `${name}: beside the buttons, not under them`);
      const f = await page.locator('#footer').boundingBox();
      assert.ok(f.y + f.height <= size.height + 1, `${name}: the footer stays in the window at ${size.width}`);
      await screenshot(page, `failure-${name}-${size.width}`);
    }
    await run(page, 'window.setError("")');
  }
  // Before the sign-in the account server's failure stands in the form, from its capital letter.
  await page.setViewportSize({ width: 560, height: 520 });
  await run(page, 'window.setUser("")');
  await page.fill('#username', 'Steve');
  await page.fill('#password', 'steve');
  await page.press('#password', 'Enter');
  await settle(page, 'login', 'reject', new Error(advice['account-server'][1]));
  assert.equal(await text(page, '#login-error'), advice['account-server'][1]);
  await screenshot(page, 'failure-account-server-sign-in-560');
  await page.setViewportSize({ width: 1100, height: 768 });
  await screenshot(page, 'failure-account-server-sign-in-1100');
}, { answers: { login: 'hold' } });

// Russian typography in the page's own words: a number and its unit never part at a line's end.
pageTest('the page keeps every number with its unit by a non-breaking space', async page => {
  await signedIn(page);
  const texts = await page.evaluate(() => [...document.querySelectorAll('body *:not(script):not(style)')].filter(e => e.children.length === 0)
    .map(e => e.textContent));
  for (const t of texts) assert.doesNotMatch(t, /\d[ \t\n](ГБ|МБ|КБ|с|мин)(?![а-яё])/, t);
  assert.ok(texts.some(t => t.includes('6\u00a0ГБ')), 'the settings give their advice in ГБ');
});
