// The live view (?view=live) in Chromium, on a site of its own: reached
// from the list page, its weight and requests (the full data read once,
// then the compact data polled), a counter changed in the card file shown
// with its rate, both widths without overflowing cells,
// the search box, a change confirmed and one cancelled, changes without
// the token, and the card file taken away and put back.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');

const MAC1 = 0x10000;
const MAC2 = 0x11000;

// Replaces the card file's word at base/offset in one rename, so that a
// program reading it never sees half a file.
function setCardWord(site, base, offset, value) {
  const hex = (n) => `0x${n.toString(16)}`;
  const lines = fs.readFileSync(site.card, 'utf8').split('\n').filter((l) => {
    const m = /^\s*vq\s+(\S+)\s+(\S+)/.exec(l);
    return !(m && Number(m[1]) === base && Number(m[2]) === offset);
  });
  lines.push(`vq ${hex(base)} ${hex(offset)} ${value}`, '');
  fs.writeFileSync(`${site.card}.new`, lines.join('\n'));
  fs.renameSync(`${site.card}.new`, site.card);
}

async function waitFor(what, check, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Cells whose text is wider than the cell, and the page's own overflow.
function overflowing(page) {
  return page.evaluate(() => {
    const bad = [...document.querySelectorAll('td, th, .banner, header > *')]
      .filter((c) => c.offsetParent !== null && c.scrollWidth > c.clientWidth + 1)
      .map((c) => `${c.className || c.tagName}: ${c.textContent.slice(0, 40)}`);
    if (document.documentElement.scrollWidth > window.innerWidth) bad.push('the page scrolls sideways');
    return bad;
  });
}

const row = (page, name) => page.locator(`tr[data-name="${name}"]`);

async function checkLoadAndCounter(page, site, shot) {
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(site.base);
  const [resp] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${site.base}?view=live`),
    page.getByRole('link', { name: 'Live view' }).click(),
  ]);
  const headers = await resp.headersArray();
  const csp = headers.filter((h) => h.name.toLowerCase() === 'content-security-policy').map((h) => h.value);
  assert.ok(csp.includes("frame-ancestors 'none'"), csp.join(' | '));
  assert.ok(csp.some((c) => /script-src 'nonce-[0-9a-f]+'/.test(c)), csp.join(' | '));
  assert.equal(resp.headers()['x-frame-options'], 'DENY');
  assert.equal(resp.headers()['x-content-type-options'], 'nosniff');
  const weight = (await resp.body()).length;
  assert.ok(weight <= 60 * 1024, `the page weighs ${weight} bytes`);
  await row(page, 'rx_ok').locator('td.c-val').filter({ hasText: '123456789' }).waitFor();

  // Every text the row shows, each kept with its time: the rate of one
  // step is shown until the next answer only.
  await page.evaluate(() => {
    const r = document.querySelector('tr[data-name="rx_ok"]');
    window.seenTexts = [];
    new MutationObserver(() => window.seenTexts.push([Date.now(), r.querySelector('.c-val').textContent,
      r.querySelector('.c-rate').textContent])).observe(r, { subtree: true, childList: true, characterData: true });
  });
  const seenAfter = async (value, rate) => (await page.evaluate(() => window.seenTexts))
    .find(([, v, r]) => v === value && rate.test(r));
  const RATE = /^[1-9][0-9.]*( [kMG])?\/s$/;
  const written = Date.now();
  setCardWord(site, MAC1, 0x20, 123466789);
  await waitFor('the new value with its rate', () => seenAfter('123466789', RATE));
  const seen = (await seenAfter('123466789', RATE))[0] - written;
  assert.ok(seen <= 3000, `new value and rate after ${seen} ms`);
  // A counter that goes back shows as reset, never as a negative rate.
  setCardWord(site, MAC1, 0x20, 5);
  await waitFor('the counter shown as reset', () => seenAfter('5', /^reset$/));
  assert.ok(!(await seenAfter('5', /-/)), 'no negative rate');
  const outside = requests.filter((u) => !u.startsWith(site.base));
  assert.deepEqual(outside, [], 'every request goes to the program itself');
  // The table is read once in full; the steady polling takes the compact data.
  const data = requests.filter((u) => u.includes('format=json'));
  assert.equal(data.filter((u) => !u.endsWith('&values=1')).length, 1, data.join(' '));
  assert.ok(data.filter((u) => u.endsWith('&values=1')).length >= 3, data.join(' '));
  return seen;
}

async function checkWidths(page, site, shot) {
  for (const [width, height] of [[1280, 800], [400, 800]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(100);
    assert.deepEqual(await overflowing(page), [], `nothing overflows at ${width} px`);
    await shot(page, site, `8-live-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

async function checkSearch(page) {
  const all = await page.locator('tr[data-name]').count();
  await page.locator('#search').pressSequentially('MTU');
  const shown = await page.locator('tr[data-name]:visible').evaluateAll((rows) =>
    rows.map((r) => r.textContent));
  assert.ok(shown.length >= 2 && shown.length < all, `${shown.length} of ${all} rows`);
  for (const t of shown) assert.match(t, /mtu/i);
  await page.locator('#search').fill('');
  assert.equal(await page.locator('tr[data-name]:visible').count(), all);
}

async function checkChanges(page, site, cardWord) {
  const speed = row(page, 'mac_speed~2').locator('select');
  assert.deepEqual(await speed.locator('option').allTextContents(),
    ['10 Mb/s', '100 Mb/s', '1 Gb/s', '10 Gb/s']);
  assert.equal(await speed.inputValue(), '1');
  const mtu = row(page, 'mac_mtu~2');
  await mtu.locator('input').fill('1600');
  await mtu.getByRole('button', { name: 'Set' }).click();
  await page.locator('#confirm-cancel').click();
  await page.waitForTimeout(300); // room for a request the cancel might send
  assert.equal(cardWord(site.card, MAC2, 0x4) & 0xffff, 9000, 'a cancelled change writes nothing');
  await mtu.getByRole('button', { name: 'Set' }).click();
  assert.match(await page.locator('#confirm-text').textContent(), /1600 .*mac_mtu~2/);
  await page.locator('#confirm-ok').click();
  await waitFor('the MTU written', () => (cardWord(site.card, MAC2, 0x4) & 0xffff) === 1600);
  await mtu.locator('td.c-val').filter({ hasText: /^1600$/ }).waitFor({ timeout: 3000 });

  // Without the token, or with another, nothing is written.
  const before = fs.readFileSync(site.card, 'utf8');
  const statuses = await page.evaluate(async () => {
    const post = (body) => fetch('?view=live', { method: 'POST', body,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }).then((r) => r.status);
    return [await post('S=mac_mtu~2&val=1234'), await post(`S=mac_mtu~2&val=1234&token=${'0'.repeat(64)}`)];
  });
  assert.deepEqual(statuses, [403, 403]);
  // A refusal of the program shows as a banner.
  await row(page, 'mac_ctrl~2').locator('input').fill('12x');
  await row(page, 'mac_ctrl~2').getByRole('button', { name: 'Set' }).click();
  await page.locator('#confirm-ok').click();
  await page.locator('.banner[data-kind="change"]').filter({ hasText: /refused: status 400/ }).waitFor();
  assert.equal(fs.readFileSync(site.card, 'utf8'), before, 'the card file is unchanged');
}

async function checkCardGone(page, site, shot) {
  fs.renameSync(site.card, `${site.card}.away`);
  const banner = page.locator('.banner[data-kind="card"]');
  await banner.waitFor({ timeout: 3000 });
  await shot(page, site, '9-live-card-gone');
  fs.renameSync(`${site.card}.away`, site.card);
  await banner.waitFor({ state: 'detached', timeout: 3000 });
  await row(page, 'mac_mtu~2').locator('td.c-val').filter({ hasText: /^1600$/ }).waitFor();
}

// The description taken away, then put back with a label changed: the
// banner of each, and the table rebuilt with the new label.
async function checkDescriptionReload(page, site) {
  const file = `${site.rundir}/cgi-bin/addresses.xml`;
  const design = fs.readFileSync(file, 'utf8');
  fs.renameSync(file, `${file}.away`);
  await page.locator('.banner[data-kind="description"]').waitFor({ timeout: 3000 });
  fs.writeFileSync(file, design.replace('<display>Frames received</display>',
    '<display>Frames received, all</display>'));
  fs.rmSync(`${file}.away`);
  await page.locator('.banner[data-kind="reload"]').waitFor({ timeout: 3000 });
  await row(page, 'rx_ok').getByText('Frames received, all').waitFor();
  assert.equal(await page.locator('.banner[data-kind="description"]').count(), 0);
}

async function checkPause(page, site) {
  await page.getByRole('button', { name: 'Pause' }).click();
  setCardWord(site, MAC1, 0x28, 4242);
  await page.waitForTimeout(1500);
  assert.notEqual(await row(page, 'rx_err').locator('td.c-val').textContent(), '4242');
  await page.getByRole('button', { name: 'Resume' }).click();
  await row(page, 'rx_err').locator('td.c-val').filter({ hasText: /^4242$/ }).waitFor({ timeout: 3000 });
}

// site: a started Site of its own; helpers: { shot, cardWord }.
async function checkLiveView(browser, site, { shot, cardWord }) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(10000);
  try {
    const seen = await checkLoadAndCounter(page, site, shot);
    await checkWidths(page, site, shot);
    await checkSearch(page);
    await checkChanges(page, site, cardWord);
    await checkCardGone(page, site, shot);
    await checkDescriptionReload(page, site);
    await checkPause(page, site);
    console.log(`live view: a changed counter shown with its rate after ${seen} ms`);
  } finally {
    await page.close();
  }
}

module.exports = { checkLiveView };
