// Drives headless chromium through zeltvxcgi's pages: a refused and a
// granted login, the job table with a hostile title, cancel of two jobs,
// hold and release of one, the printers page and enabling a printer.
// Arguments: base URL, screenshot directory, and the request numbers of the
// hostile job and of three plain ones. Prints what failed and exits 1.
import { chromium } from 'playwright-core';

const [base, shots, hostile, a, b, c] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };
try {
  const page = await browser.newPage();
  let dialogs = 0;
  page.on('dialog', (d) => { dialogs += 1; d.dismiss(); });
  const execute = async () => {
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Execute]')]);
  };

  await page.goto(base + '/cgi-bin/zeltvxcgi');
  await page.fill('input[name=tvxuse]', 'webroot');
  await page.fill('input[name=tvxpwd]', 'wrong');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=LOGIN]')]);
  expect((await page.content()).includes('INVALID SIGNON'), 'a bad password gives INVALID SIGNON');
  await page.screenshot({ path: shots + '/login-refused.png' });

  await page.fill('input[name=tvxuse]', 'webroot');
  await page.fill('input[name=tvxpwd]', 'pw1');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=LOGIN]')]);
  expect((await page.title()) === 'Tovrix Main Status', 'the login leads to the job table');
  const cookies = await page.context().cookies();
  const session = cookies.find((k) => k.name === 'TVXFILE');
  expect(session && session.httpOnly && session.sameSite === 'Strict', 'the session cookie is HttpOnly and SameSite=Strict');
  const hostileCell = page.locator('td', { hasText: '<script>alert(1)</sc' });
  expect((await hostileCell.count()) === 1, 'the hostile title shows as text');
  expect((await page.locator('script').count()) === 0 && dialogs === 0, 'no script from a title runs');
  const rids = await page.locator('input[name=RID]').evaluateAll((els) => els.map((e) => e.value));
  expect(JSON.stringify(rids) === JSON.stringify([hostile, a, b, c]), 'the jobs sorted by request id: ' + rids);
  await page.screenshot({ path: shots + '/jobs.png', fullPage: true });

  await page.check(`input[name=RID][value="${a}"]`);
  await page.check(`input[name=RID][value="${b}"]`);
  await page.selectOption('select[name=cmd_std]', 'Cancel');
  await execute();
  await page.screenshot({ path: shots + '/cancelled.png', fullPage: true });

  await page.check(`input[name=RID][value="${c}"]`);
  await page.selectOption('select[name=cmd_std]', 'Hold Print Job');
  await execute();
  const row = page.locator('tr', { has: page.locator(`input[name=RID][value="${c}"]`) });
  expect((await row.innerText()).includes('held'), 'the held job shows held');
  await page.screenshot({ path: shots + '/held.png', fullPage: true });
  await page.check(`input[name=RID][value="${c}"]`);
  await page.selectOption('select[name=cmd_std]', 'Release From Hold');
  await execute();
  expect(!(await row.innerText()).includes('held'), 'the released job no longer shows held');

  await Promise.all([page.waitForNavigation(), page.click('img[alt=Printers]')]);
  expect((await page.locator('input[name=PRN][value=lp0]').count()) === 1, 'the printers page lists lp0');
  await page.check('input[name=PRN][value=lp0]');
  await page.selectOption('select[name=prn_std]', 'Enable');
  await execute();
  await page.screenshot({ path: shots + '/printers.png', fullPage: true });
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
