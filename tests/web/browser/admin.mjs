// Drives headless chromium through admweb's pages: the login, the load of a
// printer, a change saved on two hosts, the "must be disabled" page, a new
// printer saved on both hosts and deleted from both, then a user whom the
// second host refuses, and a hostile device refused.
// Arguments: base URL, screenshot directory, the two hosts, and a directory
// for the new printer's device. Prints what failed and exits 1.
import { chromium } from 'playwright-core';

const [base, shots, hostA, hostB, outDir] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };
const has = async (page, text) => (await page.content()).includes(text);
try {
  const context = await browser.newContext();
  let page = await context.newPage();
  const press = async (value) => {
    await Promise.all([page.waitForNavigation(), page.click(`input[type=submit][value="${value}"]`)]);
  };
  const login = async (user, pw) => {
    await page.goto(base + '/cgi-bin/admweb');
    await page.fill('input[name=tvxuse]', user);
    await page.fill('input[name=tvxpwd]', pw);
    await press('LOGIN');
  };
  const load = async (name) => {
    await page.selectOption('select[name=ptrname]', name);
    await press('LOAD CONFIGURATION');
  };

  await login('webroot', 'pw1');
  expect((await page.title()) === 'Tovrix Administration', 'the login leads to the configuration page');
  expect(await page.isChecked(`input[name=HOST][value="${hostA}"]`), 'the session host is checked');
  await load('lp0');
  expect((await page.inputValue('input[name=device]')) === '/dev/null', 'lp0 loaded: its device shown');
  await page.fill('input[name=cmnt]', 'Front desk');
  await page.check(`input[name=HOST][value="${hostB}"]`);
  await press('SAVE');
  expect(await has(page, `Save Complete</font> ${hostA}`), 'saved on the first host');
  expect(await has(page, `Save Complete</font> ${hostB}`), 'saved on the second host');
  await page.screenshot({ path: shots + '/admin-saved.png', fullPage: true });

  await load('busy1');
  expect(await has(page, 'The printer must be disabled before making any modifications!'), 'the must be disabled page');
  await page.screenshot({ path: shots + '/admin-disabled.png', fullPage: true });

  await page.goto(base + '/cgi-bin/admweb');
  await page.selectOption('select[name=ptrname]', 'new');
  await page.fill('input[name=newname]', 'p5');
  await page.selectOption('select[name=mode]', 'directory');
  await page.fill('input[name=device]', outDir);
  await page.check(`input[name=HOST][value="${hostB}"]`);
  await press('SAVE');
  expect(await has(page, `Save Complete</font> ${hostB}`), 'the new printer saved on the second host');
  // The new printer is in the list once its host has written it.
  for (let i = 0; i < 50; i += 1) {
    await page.goto(base + '/cgi-bin/admweb');
    if ((await page.locator('select[name=ptrname] option[value=p5]').count()) === 1) break;
    await page.waitForTimeout(200);
  }
  await load('p5');
  expect((await page.inputValue('select[name=mode]')) === 'directory', 'p5 loaded as a directory printer');
  await page.check(`input[name=HOST][value="${hostB}"]`);
  await press('DELETE');
  expect(await has(page, `Delete Complete</font> ${hostA}`), 'deleted on the first host');
  expect(await has(page, `Delete Complete</font> ${hostB}`), 'deleted on the second host');
  await page.screenshot({ path: shots + '/admin-deleted.png', fullPage: true });

  // A user whom only the first host lets change printers.
  await context.clearCookies();
  await login('webadm', 'pw2');
  await load('lp0');
  await page.fill('input[name=cmnt]', 'by alice');
  await page.check(`input[name=HOST][value="${hostB}"]`);
  await press('SAVE');
  expect(await has(page, `Save Complete</font> ${hostA}`), 'alice saved on the first host');
  expect(await has(page, `Save Refused by ${hostB}`), 'the second host refused alice');
  await page.screenshot({ path: shots + '/admin-refused.png', fullPage: true });

  await page.fill('input[name=device]', '$(touch CANARY)');
  await press('SAVE');
  expect(await has(page, 'Invalid Value - Printer Device'), 'a hostile device is refused');
  expect(!(await has(page, 'Save Complete')), 'nothing saved with a hostile device');
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
