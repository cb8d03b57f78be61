// Drives headless chromium through the pages of the three web programs (the
// login, print jobs, printers, preferences, the archive search and its
// results as a user; print jobs and administration as an administrator) and
// through every help page they lead to. Every picture a page shows must load
// as a real image, and every help link must load a page that holds the part
// it points at. Arguments: base URL and screenshot directory. Prints what
// failed and exits 1.
import { chromium } from 'playwright-core';

const [base, shots] = process.argv.slice(2);
const origin = new URL(base).origin;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };
const pictures = new Map();  // address -> the page that showed it
const helpLinks = new Map(); // address (with its part) -> the page that linked it

// The pictures and the help links of the page shown.
const gather = async (page, where) => {
  const imgs = await page.$$eval('img', (els) => els.map((e) => ({ src: e.src, shown: e.complete && e.naturalWidth > 0 })));
  for (const i of imgs) {
    expect(i.shown, `${where}: the picture ${i.src} shows`);
    if (!pictures.has(i.src)) pictures.set(i.src, where);
  }
  const links = await page.$$eval('a[href]', (els) => els.map((e) => e.href));
  for (const l of links) {
    const u = new URL(l);
    if (u.origin !== origin || u.pathname.startsWith('/cgi-bin/')) continue;
    if (!helpLinks.has(l)) helpLinks.set(l, where);
  }
};

try {
  const page = await browser.newPage();
  const click = async (selector) => {
    await Promise.all([page.waitForNavigation(), page.click(selector)]);
  };
  const login = async (user, password) => {
    await page.fill('input[name=tvxuse]', user);
    await page.fill('input[name=tvxpwd]', password);
    await click('input[type=submit][value=LOGIN]');
  };

  await page.goto(base + '/cgi-bin/zeltvxcgi');
  await gather(page, 'the login page');
  await login('webann', 'pw2');
  expect((await page.title()) === 'Tovrix Main Status', 'the user logs in');
  await gather(page, 'print jobs');
  await page.screenshot({ path: shots + '/buttons.png' });
  for (const [button, where] of [['Printers', 'printers'], ['Preferences', 'preferences'], ['Archive', 'archive search']]) {
    await click(`img[alt=${button}]`);
    await gather(page, where);
  }
  await click('input[type=submit][value=Execute]');
  await gather(page, 'archive results');
  await click('img[alt=Quit]');

  await login('webroot', 'pw1');
  await gather(page, 'print jobs of an administrator');
  await click('img[alt=Administration]');
  await gather(page, 'administration');

  // Every picture: HTTP 200 with an image type and GIF data.
  for (const [src, where] of pictures) {
    const r = await page.request.get(src);
    const body = await r.body();
    expect(r.status() === 200, `${where}: ${src} answers ${r.status()}`);
    expect((r.headers()['content-type'] || '').startsWith('image/'), `${where}: ${src} is sent as an image`);
    expect(body.subarray(0, 4).toString('latin1') === 'GIF8', `${where}: ${src} holds a GIF picture`);
  }
  // Every help link, and every link of the help pages in turn: HTTP 200, a
  // page with a title, and the part the link names.
  const checked = new Set();
  for (let pending = [...helpLinks.keys()]; pending.length > 0; pending = [...helpLinks.keys()].filter((l) => !checked.has(l))) {
    for (const link of pending) {
      checked.add(link);
      const where = helpLinks.get(link);
      const u = new URL(link);
      const r = await page.request.get(u.origin + u.pathname);
      expect(r.status() === 200, `${where}: ${link} answers ${r.status()}`);
      expect((r.headers()['content-type'] || '').startsWith('text/html'), `${where}: ${link} is sent as a page`);
      await page.goto(link);
      expect((await page.title()).length > 0, `${where}: ${link} has a title`);
      if (u.hash.length > 1) {
        const part = decodeURIComponent(u.hash.slice(1));
        const found = await page.evaluate((p) => !!document.getElementById(p) || document.getElementsByName(p).length > 0, part);
        expect(found, `${where}: ${link} holds the part ${part}`);
      }
      await gather(page, 'the help page ' + u.pathname);
    }
  }
  await page.goto(base + '/tablecon.htm');
  await page.screenshot({ path: shots + '/help.png', fullPage: true });

  // Nothing passes for want of looking: every button, the logo and the
  // three help pages were seen.
  const seen = [...pictures.keys()].map((p) => new URL(p).pathname);
  for (const p of ['/tvx.gif', '/pjobsbut.gif', '/prntbut.gif', '/adminbut.gif', '/helpbut.gif', '/archbut.gif',
                   '/prefbut.gif', '/quitbut.gif'])
    expect(seen.includes(p), `the picture ${p} was shown on some page`);
  const docs = [...checked].map((l) => new URL(l).pathname);
  for (const d of ['/tablecon.htm', '/useref.htm', '/adminst.html'])
    expect(docs.includes(d), `the help page ${d} was linked`);
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
