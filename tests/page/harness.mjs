// Loads the launcher page into headless Chromium with a stand-in for the launcher's bindings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const pageFile = path.join(repo, 'launcher/page/index.html');
export const backgroundFile = path.join(repo, 'launcher/page/background.jpg');
export const shotsDir = process.env.PAGE_SCREENSHOTS || path.join(repo, 'build/page-screenshots');

// The bindings the launcher registers before it loads the page.
export const bindings = [
  'login', 'logout', 'play', 'setMemory', 'openSite', 'setLocation', 'dragWindow', 'startResize',
  'retryDownload', 'reinstall', 'stopGame', 'updateLauncher', 'serverStatus', 'pageReady',
  'minimizeWindow', 'closeWindow', 'copyLog', 'openGameFolder', 'openCrashReport', 'checkFiles',
  'stopDownload', 'setGameWindow', 'pickFolder',
];

// The page as the launcher hands it to the web view: the background placeholder replaced once.
export function launcherPage() {
  const html = readFileSync(pageFile, 'utf8');
  const jpeg = readFileSync(backgroundFile).toString('base64');
  return html.replace('__BACKGROUND__', 'data:image/jpeg;base64,' + jpeg);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Runs in the page before its own script. Every binding records its call and answers from
// window.__host.answers[name]: {value}, {reject} or 'hold' (kept pending until settled by the test).
function hostStandIn({ bindings, answers }) {
  const host = window.__host = { calls: [], answers, pending: [] };
  for (const name of bindings) {
    window[name] = (...args) => {
      host.calls.push({ name, args });
      const a = host.answers[name];
      return new Promise((resolve, reject) => {
        if (a === 'hold') host.pending.push({ name, resolve, reject });
        else if (a && 'reject' in a) reject(a.reject);
        else resolve(a && 'value' in a ? a.value : null);
      });
    };
  }
}

const address = 'http://launcher.invalid/';
const start = Date.UTC(2030, 0, 1);

// Opens a fresh page in its own context. The clock is fake: it runs while the page loads and
// is paused afterwards, so timers fire only when a test moves it on.
export async function openPage(browser, { answers = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 620, height: 560 } });
  const page = await context.newPage();
  const outside = [];
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  const html = launcherPage();
  await page.route('**/*', route => {
    const url = route.request().url();
    if (url === address) return route.fulfill({ contentType: 'text/html; charset=utf-8', body: html });
    outside.push(url);
    return route.abort();
  });
  await page.clock.install({ time: start });
  await page.addInitScript(hostStandIn, { bindings, answers });
  await page.goto(address, { waitUntil: 'load' });
  await page.clock.pauseAt(start + 10_000);
  return { page, context, outside, errors };
}

// One browser for a test file, and its cases: each gets a fresh page and must end without script
// errors and without reaching outside. browser() is that browser, for a case that opens its own.
export function pageTests() {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });
  const pageTest = (name, body, options) => test(name, async () => {
    const opened = await openPage(browser, options);
    try {
      await body(opened.page);
      assert.deepEqual(opened.errors, [], 'script errors in the page');
      assert.deepEqual(opened.outside, [], 'requests that left the page');
    } finally {
      await opened.context.close();
    }
  });
  return { pageTest, browser: () => browser };
}

export const visible = (page, sel) => page.locator(sel).isVisible();
export const text = (page, sel) => page.locator(sel).textContent();

// Host calls recorded so far, as [name, ...args] lists, optionally of one name only.
export async function calls(page, name) {
  const all = await page.evaluate(() => window.__host.calls);
  return all.filter(c => !name || c.name === name).map(c => [c.name, ...c.args]);
}

export async function forget(page) {
  await page.evaluate(() => { window.__host.calls.length = 0; });
}

export async function answer(page, name, a) {
  await page.evaluate(([n, x]) => { window.__host.answers[n] = x; }, [name, a]);
}

// Settles the oldest pending call of that name: how is 'resolve' or 'reject'.
export async function settle(page, name, how, value = null) {
  await page.evaluate(([n, h, v]) => {
    const i = window.__host.pending.findIndex(p => p.name === n);
    if (i < 0) throw new Error('no pending call of ' + n);
    const [p] = window.__host.pending.splice(i, 1);
    p[h](v);
  }, [name, how, value]);
}

export async function pending(page, name) {
  return page.evaluate(n => window.__host.pending.filter(p => p.name === n).length, name);
}

// The state object the launcher pushes with initState.
export function state({ username = '', chosen = true, kind = 'user', memoryMb = 6144 } = {}) {
  const user = 'C:\\Users\\Игрок\\AppData\\Local\\MC.Ferrowyn';
  const portable = 'D:\\Games\\MC.Ferrowyn';
  return {
    location: { chosen, kind, portable, root: kind === 'user' ? user : portable, user },
    memoryMb,
    username,
  };
}

// Runs one of the page functions the launcher calls, as the launcher would.
export async function run(page, script) {
  await page.evaluate(script);
}

export async function screenshot(page, name, options = {}) {
  mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, name + '.png'), ...options });
}

// Chromium's own accessibility tree of the page, as a screen reader gets it: the nodes that are
// not ignored, each as {role, name, value, description, live, valuetext, focused, children}. Nodes
// without a role of their own (generic, none) give way to their children; text is {role: 'text'}.
export async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map(n => [n.nodeId, n]));
    const prop = (n, name) => n.properties?.find(p => p.name === name)?.value?.value;
    const build = n => {
      const children = (n.childIds ?? []).map(id => byId.get(id)).filter(Boolean).flatMap(build);
      const role = n.role?.value;
      if (role === 'StaticText' && !n.ignored) return [{ role: 'text', name: n.name?.value ?? '' }];
      if (n.ignored || ['generic', 'none', 'InlineTextBox', 'LineBreak'].includes(role)) return children;
      const out = { role, name: n.name?.value ?? '' };
      for (const [key, value] of [['value', n.value?.value], ['description', n.description?.value],
        ['live', prop(n, 'live')], ['valuetext', prop(n, 'valuetext')], ['valuemin', prop(n, 'valuemin')],
        ['valuemax', prop(n, 'valuemax')], ['disabled', prop(n, 'disabled')], ['focused', prop(n, 'focused')]])
        if (value !== undefined && value !== '' && value !== false) out[key] = value;
      if (children.length) out.children = children;
      return [out];
    };
    const root = nodes.find(n => !n.parentId);
    return build(root);
  } finally {
    await cdp.detach();
  }
}

// The tree as indented lines ("- role "name" key=value …").
export function treeText(tree, depth = 0) {
  return tree.map(n => {
    const extra = Object.entries(n).filter(([k]) => !['role', 'name', 'children'].includes(k))
      .map(([k, v]) => `${k}=${JSON.stringify(v)}`).join(' ');
    const line = `${'  '.repeat(depth)}- ${n.role} ${JSON.stringify(n.name)}${extra ? ' ' + extra : ''}`;
    return [line, ...(n.children ? [treeText(n.children, depth + 1)] : [])].join('\n');
  }).join('\n');
}

// Every node of the tree, depth first.
export function treeNodes(tree) {
  return tree.flatMap(n => [n, ...treeNodes(n.children ?? [])]);
}

export function saveText(name, text) {
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(path.join(shotsDir, name), text);
}
