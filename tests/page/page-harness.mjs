// Opens the built editor page in Debian's headless Chromium with a recording sendJUCEMessage
// installed before the page's own script runs, and with every network request refused.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const pageHtml = process.env.BREVANTO_PAGE_HTML;
const workDir = process.env.BREVANTO_PAGE_WORK_DIR;
if (!pageHtml || !workDir) throw new Error('BREVANTO_PAGE_HTML and BREVANTO_PAGE_WORK_DIR must be set');

const require = createRequire(path.join(workDir, 'package.json'));
const { chromium } = require('playwright-core');

export const pageUrl = 'http://editor.page.test/index.html';
export const pageText = () => readFileSync(pageHtml, 'utf8');

let browser;
let profile;

async function launch() {
    if (browser) return browser;
    profile = mkdtempSync(path.join(tmpdir(), 'brevanto-page-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        viewport: { width: 460, height: 424 },
    });
    browser = context;
    return browser;
}

export async function closeBrowser() {
    if (browser) await browser.close();
    browser = undefined;
    if (profile) rmSync(profile, { recursive: true, force: true });
}

// The page as the web view shows it: served from one fixed address so that any other
// request stands out, with the host's message function recording what the page sends.
export async function openPage({ width = 460, height = 424 } = {}) {
    const context = await launch();
    const page = await context.newPage();
    await page.setViewportSize({ width, height });
    const requests = [];
    await page.route('**/*', (route) => {
        const url = route.request().url();
        if (url === pageUrl) return route.fulfill({ status: 200, contentType: 'text/html', body: pageText() });
        requests.push(url);
        return route.abort();
    });
    page.on('request', (request) => {
        if (request.url() !== pageUrl && !request.url().startsWith('data:')) requests.push(request.url());
    });
    await page.addInitScript(() => {
        window.__sent = [];
        window.sendJUCEMessage = (text) => window.__sent.push(text);
    });
    await page.goto(pageUrl);
    await page.waitForFunction(() => typeof window.receiveJUCEMessage === 'function');
    page.requests = requests;
    page.sent = () => page.evaluate(() => window.__sent.slice());
    page.clearSent = () => page.evaluate(() => { window.__sent.length = 0; });
    page.receive = (message) => page.evaluate((text) => window.receiveJUCEMessage(text),
        typeof message === 'string' ? message : JSON.stringify(message));
    return page;
}
