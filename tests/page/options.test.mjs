// The player's options on the page in headless Chromium: the memory a computer allows, the game's
// window, the sign-in conveniences and stopping a download.
import assert from 'node:assert/strict';
import { answer, calls, forget, pageTests, run, screenshot, state, text, visible } from './harness.mjs';

const { pageTest } = pageTests();

const push = (page, s) => page.evaluate(x => window.initState(x), s);
// The state as the launcher pushes it, with this computer's memory top and the game's window.
const full = ({ memoryMax = 16384, game = { fullscreen: false, height: 0, keepOpen: false, width: 0 }, ...rest } = {}) =>
  ({ ...state({ username: 'Steve', ...rest }), game, memoryMax });

pageTest('the slider stops at the computer\'s top and a larger stored size says so', async page => {
  await push(page, full({ memoryMax: 6144, memoryMb: 12288 }));
  await page.click('#settings');
  assert.equal(await page.$eval('#memory', e => e.max), '6144');
  assert.equal(await text(page, '#memory-value'), '6\u00a0ГБ');
  assert.ok(await visible(page, '#memory-capped'));
  assert.equal(await text(page, '#memory-capped'), 'Для игры выделено 6\u00a0ГБ: больше этот компьютер не даст');
  await screenshot(page, 'options-settings-capped');
  // The player's own choice below the top: the line goes.
  await page.focus('#memory');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await text(page, '#memory-value'), '5,5\u00a0ГБ');
  assert.equal(await visible(page, '#memory-capped'), false);
  assert.deepEqual(await calls(page, 'setMemory'), [['setMemory', 5632]]);
  // Within the top nothing is said; a launcher that tells no top leaves the old one.
  await push(page, full({ memoryMax: 14336, memoryMb: 8192 }));
  assert.equal(await visible(page, '#memory-capped'), false);
  await push(page, state({ username: 'Steve', memoryMb: 8192 }));
  assert.equal(await page.$eval('#memory', e => e.max), '16384');
});

pageTest('the game window options show what is stored and send every change', async page => {
  await push(page, full({ game: { fullscreen: true, height: 900, keepOpen: false, width: 1600 } }));
  await page.click('#settings');
  assert.equal(await page.isChecked('#fullscreen'), true);
  assert.equal(await page.inputValue('#game-width'), '1600');
  assert.equal(await page.inputValue('#game-height'), '900');
  assert.equal(await page.isChecked('#keep-open'), false);
  await screenshot(page, 'options-settings');
  for (const id of ['#fullscreen', '#game-window', '#keep-open']) assert.ok(await visible(page, id), id);

  // The answer is what the launcher stored (here made smaller to the screen).
  await answer(page, 'setGameWindow', { value: { fullscreen: true, height: 1080, keepOpen: true, width: 1920 } });
  await page.click('#keep-open');
  assert.deepEqual(await calls(page, 'setGameWindow'), [['setGameWindow', true, 1600, 900, true]]);
  await page.waitForFunction(() => document.getElementById('game-width').value === '1920');
  assert.equal(await page.inputValue('#game-height'), '1080');
  await forget(page);

  await answer(page, 'setGameWindow', { value: { fullscreen: false, height: 1080, keepOpen: true, width: 1920 } });
  await page.click('#fullscreen');
  assert.deepEqual(await calls(page, 'setGameWindow'), [['setGameWindow', false, 1920, 1080, true]]);
  await forget(page);
  // One side alone is no size: the launcher stores none, and both fields show the game's own.
  await answer(page, 'setGameWindow', { value: { fullscreen: false, height: 0, keepOpen: true, width: 0 } });
  await page.fill('#game-width', '');
  await page.locator('#game-width').dispatchEvent('change');
  const sent = await calls(page, 'setGameWindow');
  assert.deepEqual(sent[sent.length - 1], ['setGameWindow', false, 0, 1080, true]);
  await page.waitForFunction(() => document.getElementById('game-height').value === '');
  // The size's top is the screen's.
  const screenMax = await page.evaluate(() => String(Math.round(screen.width * devicePixelRatio)));
  assert.equal(await page.$eval('#game-width', e => e.max), screenMax);
});

pageTest('show password, Caps Lock and the forgotten password', async page => {
  await push(page, state({}));
  assert.equal(await page.getAttribute('#password', 'type'), 'password');
  await page.fill('#password', 'секрет');
  await page.click('#show-password');
  assert.equal(await page.getAttribute('#password', 'type'), 'text');
  assert.equal(await page.inputValue('#password'), 'секрет');
  await page.click('#show-password');
  assert.equal(await page.getAttribute('#password', 'type'), 'password');

  // Caps Lock as the engine reports it with a key, and as an upper-case letter without Shift.
  assert.equal(await visible(page, '#caps-lock'), false);
  await page.focus('#password');
  await page.evaluate(() => document.getElementById('password').dispatchEvent(
    new KeyboardEvent('keydown', { key: '1', modifierCapsLock: true, bubbles: true })));
  assert.ok(await visible(page, '#caps-lock'));
  assert.equal(await text(page, '#caps-lock'), 'Включён Caps Lock');
  await screenshot(page, 'options-caps-lock');
  await page.keyboard.press('a');
  assert.equal(await visible(page, '#caps-lock'), false);
  await page.keyboard.press('Shift+A');  // upper case with Shift: no lock
  assert.equal(await visible(page, '#caps-lock'), false);
  await page.evaluate(() => document.getElementById('username').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Ж', bubbles: true })));
  assert.ok(await visible(page, '#caps-lock'));
  await page.evaluate(() => document.getElementById('password').dispatchEvent(
    new KeyboardEvent('keyup', { key: 'CapsLock', modifierCapsLock: false, bubbles: true })));
  assert.equal(await visible(page, '#caps-lock'), false);

  await page.click('#forgot-password');
  assert.deepEqual(await calls(page, 'openSite'), [['openSite', '/account']]);

  // After a sign-in the next player's password is hidden again.
  await page.click('#show-password');
  await page.fill('#username', 'Steve');
  await page.click('#do-login');
  await page.waitForFunction(() => document.getElementById('password').value === '');
  assert.equal(await page.getAttribute('#password', 'type'), 'password');
  assert.equal(await page.isChecked('#show-password'), false);
});

pageTest('«Остановить» is there while a download may be stopped, and sends one stop', async page => {
  await push(page, full());
  assert.equal(await visible(page, '#stop-download'), false);
  await run(page, 'window.setBusy(true); window.setStoppable(true); window.setStatus("Java: 12,4 из 45 МБ"); window.setProgress(27)');
  assert.ok(await visible(page, '#stop-download'));
  assert.equal(await text(page, '#stop-download'), 'Остановить');
  await page.click('#stop-download');
  assert.ok(await page.isDisabled('#stop-download'));
  await page.click('#stop-download', { force: true });
  assert.deepEqual(await calls(page, 'stopDownload'), [['stopDownload']]);
  // The launcher's end of a stopped download.
  await run(page, 'window.setStoppable(false); window.appendLog("Загрузка остановлена"); window.setError("Загрузка остановлена"); window.setProgress(0); window.setBusy(false)');
  assert.equal(await visible(page, '#stop-download'), false);
  assert.ok(await visible(page, '#retry'));
  assert.equal(await text(page, '#retry'), 'Повторить');
  assert.equal(await text(page, '#error'), 'Загрузка остановлена');
  assert.match(await text(page, '#log'), /Загрузка остановлена\n$/);
  await screenshot(page, 'options-download-stopped');
  await page.click('#retry');
  assert.deepEqual(await calls(page, 'retryDownload'), [['retryDownload']]);
  // A move is no download: no stop is offered.
  await run(page, 'window.setBusy(true)');
  assert.equal(await visible(page, '#stop-download'), false);
});

pageTest('«Другая папка…» asks the system\'s picker, then the launcher; a cancelled pick changes nothing', async page => {
  await push(page, state({ chosen: false }));
  assert.ok(await visible(page, '#screen-setup'));
  const custom = 'input[name=place][value=custom]';
  assert.ok(await visible(page, custom));
  await page.check(custom);
  await page.click('#do-setup');
  assert.deepEqual(await calls(page, 'pickFolder'), [['pickFolder']]);
  assert.deepEqual(await calls(page, 'setLocation'), []);
  assert.equal(await page.isDisabled('#do-setup'), false);
  await forget(page);

  await answer(page, 'pickFolder', { value: 'E:\\Игры\\MC.Ferrowyn' });
  await page.click('#do-setup');
  await page.waitForFunction(() => window.__host.calls.some(c => c.name === 'setLocation'));
  assert.deepEqual(await calls(page), [['pickFolder'], ['setLocation', 'custom']]);
  assert.equal(await text(page, '#path-custom'), 'E:\\Игры\\MC.Ferrowyn');
  await screenshot(page, 'options-folder-choice');
  // A refusal of the launcher shows in the box, as for the other places.
  await answer(page, 'setLocation', { reject: 'в папку E:\\Игры нельзя писать: отказано в доступе' });
  await page.click('#do-setup');
  await page.waitForFunction(() => !document.getElementById('setup-error').hidden);
  assert.equal(await text(page, '#setup-error'), 'в папку E:\\Игры нельзя писать: отказано в доступе');
});

pageTest('a remembered folder that has gone brings the choice with why', async page => {
  const s = state({ chosen: false });
  s.location.missing = 'E:\\Игры\\MC.Ferrowyn';
  s.location.custom = 'E:\\Игры\\MC.Ferrowyn';
  await push(page, s);
  assert.ok(await visible(page, '#screen-setup'));
  assert.ok(await visible(page, '#setup-error'));
  assert.equal(await text(page, '#setup-error'), 'Папка E:\\Игры\\MC.Ferrowyn недоступна');
  assert.ok(await page.isChecked('input[name=place][value=user]'));
  for (const kind of ['user', 'portable', 'custom']) assert.ok(await visible(page, `input[name=place][value=${kind}]`), kind);
  await screenshot(page, 'options-folder-missing');
});
