// Browser tests of the built editor page, in Debian's headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser } from './page-harness.mjs';

before(async () => {});
after(closeBrowser);

test('asks for the state once on load', async () => {
    const page = await openPage();
    assert.deepEqual(await page.sent(), ['{"getStateInfo":{}}']);
    await page.close();
});
