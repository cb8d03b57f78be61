// Drives headless chromium through a login of 19 characters and the reprint
// of a page range from the print-jobs page ("Print Page Range" with 1-1 on
// a ticked request). Arguments: base URL, screenshot directory, login,
// password, the request number. Prints what failed and exits 1.
import { chromium } from 'playwright-core';

const [base, shots, login, password, rid] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };
try {
  const page = await browser.newPage();
  await page.goto(base + '/cgi-bin/zeltvxcgi');
  // The field takes the whole login.
  await page.fill('input[name=tvxuse]', login);
  expect((await page.inputValue('input[name=tvxuse]')) === login, 'the login field takes all of ' + login);
  await page.fill('input[name=tvxpwd]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=LOGIN]')]);
  expect((await page.title()) === 'Tovrix Main Status', 'the login of ' + login.length + ' characters signs in');
  expect(!(await page.content()).includes('INVALID SIGNON'), 'no INVALID SIGNON');
  await page.screenshot({ path: shots + '/long-login.png', fullPage: true });

  await page.check(`input[name=RID][value="${rid}"]`);
  await page.selectOption('select[name=cmd_std]', 'Print Page Range');
  await page.fill('input[name=command_value]', '1-1');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Execute]')]);
  const text = await page.innerText('body');
  expect(!text.includes('Command Failed'), 'the reprint is not refused: ' + text.slice(0, 400));
  expect((await page.title()) === 'Tovrix Main Status', 'the reprint leads back to the job table');
  await page.screenshot({ path: shots + '/reprinted.png', fullPage: true });
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
