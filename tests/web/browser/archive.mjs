// Drives headless chromium through arcweb's pages: the login, a search by
// title, a report through its link and through View Range (each inside a
// page that leads back to the search), a refused page range, pages 1-5
// reprinted on lp0 and a delete. Arguments: base URL, screenshot
// directory, the archived request's name (date directory, ',', name) and a
// text its first page begins with. Prints what failed and exits 1.
import { chromium } from 'playwright-core';

const [base, shots, name, firstText] = process.argv.slice(2);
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
  const submit = async (value) => {
    await Promise.all([page.waitForNavigation(), page.click(`input[type=submit][value="${value}"]`)]);
  };
  const search = async () => {
    await page.fill('input[name=title]', 'Invoice');
    await page.selectOption('select[name=case]', 'Y');
    await submit('Execute');
  };
  const row = () => page.locator(`input[name=RID][value="${name}"]`);
  const command = async (cmd, value) => {
    await row().check();
    await page.selectOption('select[name=cmd_std]', cmd);
    await page.fill('input[name=command_value]', value);
    await submit('Execute');
  };

  await page.goto(base + '/cgi-bin/arcweb');
  await page.fill('input[name=tvxuse]', 'webroot');
  await page.fill('input[name=tvxpwd]', 'pw1');
  await submit('LOGIN');
  expect((await page.content()).includes('Tovrix Archive HTML Interface'), 'the login leads to the search form');
  expect(!page.url().includes('tvxpwd'), 'the password is not in the address');
  await page.screenshot({ path: shots + '/archive-search.png', fullPage: true });

  await search();
  expect((await page.title()) === 'Tovrix Main Status', 'the search shows the result page');
  expect((await row().count()) === 1, 'the archived request is listed');
  await page.screenshot({ path: shots + '/archive-results.png', fullPage: true });

  const id = name.split(',')[1];
  const onSearch = async (where) => {
    expect((await page.locator('input[name=title]').count()) === 1 &&
           (await page.content()).includes('Tovrix Archive HTML Interface'), `${where} leads back to the search`);
  };
  const back = async () => {
    await Promise.all([page.waitForNavigation(),
      page.getByRole('link', { name: 'Back to the archive search', exact: true }).first().click()]);
  };
  const link = page.locator('a', { hasText: '0042' });
  await Promise.all([page.waitForNavigation(), link.click()]);
  expect((await page.locator('pre').innerText()).startsWith(firstText), 'the report shows as text: ' + id);
  await page.screenshot({ path: shots + '/archive-report.png', fullPage: true });
  await back();
  await onSearch('the report of the link');

  await search();
  await command('View Range', '2-3');
  const shown = await page.locator('pre').innerText();
  expect(shown.length > 0 && !shown.startsWith(firstText), 'View Range 2-3 shows pages 2 to 3');
  await back();
  await onSearch('View Range');
  await search();

  // A page range with a shell word in the printer: refused, nothing sent.
  await command('Print', '1-5,lp0;touch CANARY');
  expect((await page.content()).includes('Invalid Page Range - Check Input'), 'a hostile printer is refused');
  await page.goBack();

  await command('Print', '1-5,lp0');
  expect((await page.content()).includes('Tovrix Archive HTML Interface'), 'the reprint leads to the search form');

  await search();
  await command('Delete', '');
  await search();
  expect((await row().count()) === 0, 'the deleted request is no longer listed');
  await page.screenshot({ path: shots + '/archive-deleted.png', fullPage: true });
  expect(dialogs === 0, 'no dialog opened');
} catch (e) {
  failures.push(String(e));
} finally {
  await browser.close();
}
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
