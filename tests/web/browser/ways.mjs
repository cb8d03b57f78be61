// Drives headless chromium along every way back and on that zeltvxcgi's
// pages offer: the web folder's index page, the PAGES column of printed
// requests, a report seen through its link and through View Range, the log
// from both lists, a command with nothing checked, the preferences, a failed
// command, a session ended in another window and one ended by idling, and
// the pages of a status server that does not answer and of a host whose
// requests cannot be read (its scheduler stopped, its queue folder gone),
// whose links lead on. One argument: a JSON object with base (URL), shots
// (screenshot folder), rid (a queued request whose report is "hello"), pages
// (request number -> the PAGES cell expected), sessions (the session
// folder), stop and start (the command lines that stop and start the status
// server), shut (the command line that stops the scheduler) and queues (the
// queue folder). Prints what failed and exits 1.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { renameSync } from 'node:fs';

const cfg = JSON.parse(process.argv[2]);
const { base, shots, rid } = cfg;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };
const text = async (page) => page.evaluate(() => document.body.innerText);
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const go = async (action) => { await Promise.all([page.waitForNavigation(), action()]); };
  const click = async (selector) => go(() => page.click(selector));
  const follow = async (name) => go(() => page.getByRole('link', { name, exact: true }).first().click());
  const login = async () => {
    await page.fill('input[name=tvxuse]', 'webroot');
    await page.fill('input[name=tvxpwd]', 'pw1');
    await click('input[type=submit][value=LOGIN]');
  };
  const session = async () => (await context.cookies()).find((k) => k.name === 'TVXFILE').value;
  const onJobs = async (where) => {
    expect((await page.locator(`input[name=RID][value="${rid}"]`).count()) === 1 &&
           (await page.locator('select[name=cmd_std]').count()) === 1, `${where} leads to the print jobs`);
  };
  const onPrinters = async (where) => {
    expect((await page.locator('input[name=PRN]').count()) > 0 && (await page.locator('select[name=prn_std]').count()) === 1,
           `${where} leads to the printers`);
  };
  const onLogin = async (where) => {
    expect((await page.locator('input[name=tvxpwd]').count()) === 1, `${where} leads to the login`);
  };
  const command = async (select, name, value) => {
    await page.selectOption(`select[name=${select}]`, name);
    if (value !== undefined) await page.fill('input[name=command_value]', value);
    await click('input[type=submit][value=Execute]');
  };

  // The web folder's own page stays on the screen and leads to the login.
  await page.goto(base + '/');
  await page.waitForTimeout(1500);
  expect(new URL(page.url()).pathname === '/', '/ stays on the index page: ' + page.url());
  expect((await page.title()) === 'Tovrix Print Spooler', '/ shows the index page: ' + (await page.content()).slice(0, 600));
  for (const name of ['Archive search', 'Printer administration', 'Help'])
    expect((await page.getByRole('link', { name }).count()) === 1, `the index page links ${name}`);
  await page.screenshot({ path: shots + '/index.png' });
  await follow('Print jobs and printers');
  await onLogin('the index page');
  await login();
  await onJobs('the login');

  // Printed requests: what their PAGES cell shows.
  for (const [r, shown] of Object.entries(cfg.pages)) {
    const row = page.locator('tr', { has: page.locator(`input[name=RID][value="${r}"]`) });
    const cell = (await row.locator('td').nth(9).innerText()).trim();
    expect(cell === shown, `the PAGES cell of ${r} shows ${shown}, not ${cell}`);
  }
  await page.screenshot({ path: shots + '/pages-column.png', fullPage: true });

  // The report through the request's link, and through View Range.
  await go(() => page.locator('a', { hasText: rid }).click());
  expect((await text(page)).includes('Report of RID' + rid), 'the link shows the report of ' + rid);
  expect((await page.locator('pre').innerText()) === 'hello\n', 'the report shows its text');
  await page.screenshot({ path: shots + '/view-range.png', fullPage: true });
  await follow('Back to the print jobs');
  await onJobs('the report of the link');
  await page.check(`input[name=RID][value="${rid}"]`);
  await command('cmd_std', 'View Range', '1-1');
  expect((await page.locator('pre').innerText()) === 'hello\n', 'View Range 1-1 shows the report');
  await follow('Back to the print jobs');
  await onJobs('View Range');

  // The log from the print jobs and from the printers.
  await click('input[type=submit][value="View Log"]');
  expect((await text(page)).includes('Print scheduler started'), 'View Log shows the log');
  await follow('Back to the print jobs');
  await onJobs('the log of the print jobs');
  await click('img[alt=Printers]');
  await onPrinters('the Printers button');
  await click('input[type=submit][value="View Log"]');
  expect((await text(page)).includes('Print scheduler started'), 'View Log of the printers shows the log');
  await follow('Back to the printers');
  await onPrinters('the log of the printers');

  // A command with nothing checked says so, on both lists.
  await page.selectOption('select[name=prn_std]', 'Enable');
  await click('input[type=submit][value=Execute]');
  expect((await text(page)).includes('Enable was not carried out: check the printers it is for first.'),
         'Enable with no printer checked says so');
  await click('img[alt="Pritn Jobs"]');
  await onJobs('the Print Jobs button of the printers');
  await command('cmd_std', 'Cancel', '');
  expect((await text(page)).includes('Cancel was not carried out: check the print jobs it is for first.'),
         'Cancel with no print job checked says so');
  await page.screenshot({ path: shots + '/nothing-checked.png', fullPage: true });

  // The preferences lead on with the buttons.
  await click('img[alt=Preferences]');
  expect((await text(page)).includes('Lookup Preferences'), 'the preferences page');
  await click('img[alt="Print Jobs"]');
  await onJobs('the Print Jobs button of the preferences');

  // A command the host refuses: its page leads back.
  await page.check(`input[name=RID][value="${rid}"]`);
  await command('cmd_std', 'Set Print Time', '01/01/01,00:00');
  expect((await text(page)).includes('Command Failed: Set Print Time RID' + rid), 'the failed command is told');
  await follow('Back to the print jobs');
  await onJobs('the failed command');

  // Logged out in another window: this window's next command gets the
  // login with the reason, and nothing is done.
  const other = await context.newPage();
  await other.goto(`${base}/cgi-bin/zeltvxcgi?rids&CHECK=${await session()}`);
  await Promise.all([other.waitForNavigation(), other.click('img[alt=Quit]')]);
  await other.close();
  await page.check(`input[name=RID][value="${rid}"]`);
  await command('cmd_std', 'Cancel', '');
  await onLogin('a form of an ended session');
  expect((await text(page)).includes('Your session has ended (logged out, or no longer known here): log in again.'),
         'the login says the session has ended');
  await page.screenshot({ path: shots + '/session-ended.png', fullPage: true });

  // A session idle for two hours: the next button gets the login with the reason.
  await login();
  await onJobs('a new login');
  const idle = String(Math.floor(Date.now() / 1000) - 7200);
  execFileSync('/usr/bin/touch', ['-a', '-d', '@' + idle, cfg.sessions + '/' + (await session())]);
  await click('img[alt=Printers]');
  await onLogin('a button of an idle session');
  expect((await text(page)).includes('Your session has ended after 3600 seconds without use: log in again.'),
         'the login says the session was idle');

  // The status server stops: the page says what to do, and its links lead on.
  await login();
  await onJobs('a login after an idle session');
  const down = 'The status server of 127.0.0.2 does not answer. Its administrator starts it with the command zelbkst on that host.';
  execFileSync(cfg.stop[0], cfg.stop.slice(1));
  await click('img[alt=Printers]');
  expect((await text(page)).includes(down), 'the page of a stopped status server says what to do');
  await page.screenshot({ path: shots + '/status-server-down.png', fullPage: true });
  await follow('log out');
  await onLogin('log out of the stopped status server page');
  expect(!(await text(page)).includes('does not answer'), 'log out does not lead to the same page');
  await login();
  expect((await text(page)).includes(down), 'a login with the status server stopped says what to do');
  await follow('Try again');
  await onLogin('Try again of the login');
  expect(!(await text(page)).includes('does not answer'), 'Try again of the login leads to the login');
  execFileSync(cfg.start[0], cfg.start.slice(1));
  // Once it runs again, a login leads to the list (the server may take a
  // moment to answer after its start).
  let up = false;
  for (let i = 0; i < 50 && !up; i += 1) {
    await login();
    up = !(await text(page)).includes('does not answer');
    if (!up) { await follow('Try again'); await page.waitForTimeout(200); }
  }
  await onJobs('a login once the status server runs');
  execFileSync(cfg.stop[0], cfg.stop.slice(1));
  await click('img[alt=Preferences]');
  expect((await text(page)).includes(down), 'the preferences of a stopped status server say what to do');
  execFileSync(cfg.start[0], cfg.start.slice(1));
  for (let i = 0; i < 50; i += 1) {
    await follow('Try again');
    if (!(await text(page)).includes('does not answer')) break;
    await page.waitForTimeout(200);
  }
  await onJobs('Try again once the status server runs');

  // The scheduler stops and the queue folder cannot be read: the page says
  // what to do, and its links lead on instead of to the same page.
  const noSched = 'The scheduler of 127.0.0.2 is not running';
  execFileSync(cfg.shut[0], cfg.shut.slice(1));
  renameSync(cfg.queues, cfg.queues + '.away');
  await click('img[alt="Print Jobs"]');
  expect((await text(page)).includes(noSched), 'the page of a stopped scheduler says so');
  expect((await text(page)).includes('starts it with the command zelsched on that host'),
         'the page of a stopped scheduler says what to do');
  expect((await page.getByRole('link', { name: /^Back to/ }).count()) === 0,
         'the page of a stopped scheduler does not lead back to itself');
  await page.screenshot({ path: shots + '/scheduler-down.png', fullPage: true });
  await follow('log out');
  await onLogin('log out of the stopped scheduler page');
  await login();
  expect((await text(page)).includes(noSched), 'a login with the requests unreadable says what to do');
  // The queue folder back (the scheduler still stopped): Try again shows the list.
  renameSync(cfg.queues + '.away', cfg.queues);
  await follow('Try again');
  await onJobs('Try again once the requests can be read');
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
