// The visualizer's cost per frame at the BIG size in Debian's headless Chromium.
// Not a test: run by hand after building the page, e.g.
//   node benchmarks/page/frame-cost.mjs build-page/resources/page/work
// (the argument is the page's work folder: its node_modules and dist/index.html).
// Each animation frame callback is timed together with a forced flush of the canvas, so the
// figure holds the path computation, the canvas calls and all their rasterisation: the glow
// layer is rasterised inside the callback (when it is drawn onto the pad), the pad's own strokes
// at the flush. Not in it: the compositor's scaling of the finished canvas onto the page, which
// runs off the main thread and does not depend on what the canvas holds. The gaps between
// animation frames show whether frames were dropped.
import { createRequire } from 'node:module';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const workDir = path.resolve(process.argv[2] ?? 'build-page/resources/page/work');
const require = createRequire(path.join(workDir, 'package.json'));
const { chromium } = require('playwright-core');
const html = readFileSync(path.join(workDir, 'dist', 'index.html'), 'utf8');
const FRAMES = 600;
const FRAME_BUDGET_MS = 1000 / 60;

const state = JSON.stringify({
    audioEngineState: JSON.stringify([{ processors: [{ parameters: [
        { id: 'NoiseFrequency', value: 2323 }, { id: 'NoiseShape', value: 1.3 }, { id: 'NoiseAmount', value: 100 }, { id: 'Power', value: 1 },
    ] }] }]),
    windowWidth: 920,
});

const profile = mkdtempSync(path.join(tmpdir(), 'brevanto-frame-cost-'));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    viewport: { width: 920, height: 848 },
});
try {
    const page = await context.newPage();
    await page.route('**/*', (route) => (route.request().url() === 'http://editor.page.test/'
        ? route.fulfill({ status: 200, contentType: 'text/html', body: html })
        : route.abort()));
    await page.addInitScript(() => {
        window.sendJUCEMessage = () => {};
        window.__frameTimes = [];
        const request = window.requestAnimationFrame.bind(window);
        let previous;
        window.requestAnimationFrame = (callback) => request((time) => {
            const start = performance.now();
            callback(time);
            const scripted = performance.now();
            const canvas = document.querySelector('canvas.xy-pad');
            if (canvas) canvas.getContext('2d').getImageData(0, 0, 1, 1);
            window.__frameTimes.push([scripted - start, performance.now() - start, previous === undefined ? 0 : time - previous]);
            previous = time;
        });
    });
    await page.goto('http://editor.page.test/');
    await page.evaluate((text) => window.receiveJUCEMessage(text), state);
    await page.waitForTimeout(1000);
    await page.evaluate(() => { window.__frameTimes = []; });
    await page.waitForFunction((n) => window.__frameTimes.length >= n, FRAMES, { timeout: 120000, polling: 500 });
    const frames = (await page.evaluate(() => window.__frameTimes.slice())).slice(0, FRAMES);
    const share = (ms) => `${((ms / FRAME_BUDGET_MS) * 100).toFixed(1)} %`;
    const report = (label, times) => {
        times.sort((a, b) => a - b);
        const mean = times.reduce((a, b) => a + b, 0) / times.length;
        const median = times[Math.floor(times.length / 2)];
        const p95 = times[Math.floor(times.length * 0.95)];
        console.log(`  ${label}: mean ${mean.toFixed(3)} ms (${share(mean)} of a 16.7 ms frame), ` +
            `median ${median.toFixed(3)} ms (${share(median)}), p95 ${p95.toFixed(3)} ms (${share(p95)})`);
    };
    console.log(`visualizer frame cost at BIG (amount 100, power on, ${frames.length} frames):`);
    report('callback (wave paths, canvas calls, glow layer)', frames.map((f) => f[0]));
    report('whole frame: callback and the canvas flushed', frames.map((f) => f[1]));
    const gaps = frames.slice(1).map((f) => f[2]);
    const late = gaps.filter((gap) => gap > 1.5 * FRAME_BUDGET_MS).length;
    console.log(`  frames later than 1.5 x 16.7 ms after the one before: ${late} of ${gaps.length}`);

    // The wave arithmetic alone, straight from its definition and as the page does it.
    const visualizer = await import(pathToFileURL(path.join(workDir, 'src', 'lib', 'visualizer.js')));
    const rings = Array.from({ length: 13 }, (_, j) => new visualizer.WaveRing(visualizer.drawnRadius(j + 1), 0.4 + Math.random()));
    const time = (work, repeats) => {
        const start = performance.now();
        for (let r = 0; r < repeats; r++) work(r * 0.0075);
        return (performance.now() - start) / repeats;
    };
    for (let w = 0; w < 50; w++) rings.forEach((ring) => ring.update(w, 1));
    const reference = time((t) => rings.forEach((ring) => visualizer.referenceDisplacement(ring.radius, 1.1, t, 1)), 100);
    const fast = time((t) => rings.forEach((ring) => ring.update(t, 1)), 1000);
    console.log(`wave arithmetic for 13 rings in node: ${reference.toFixed(3)} ms by definition, ${fast.toFixed(3)} ms as drawn`);

    // How many of each wave path's 629 points the strokes pass through, over a few seconds.
    const pad = new visualizer.Visualizer();
    pad.k = 1;
    let drawn = 0;
    const frameCount = 300;
    for (let f = 0; f < frameCount; f++, pad.t += visualizer.PHASE_STEP) {
        for (let i = 1; i <= 13; i++) {
            pad.placeWavePath(i);
            drawn += pad.pathLengths[i];
        }
    }
    console.log(`points drawn per wave path at amount 100: ${(drawn / frameCount / 13).toFixed(1)} of ${visualizer.POINT_COUNT} on average`);
} finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
}
