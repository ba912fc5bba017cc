// Browser tests of the built editor page in Debian's headless Chromium, with a recording
// sendJUCEMessage installed before the page's script runs.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, pageText } from './page-harness.mjs';

after(closeBrowser);

const KEY1 = '19c82h2oc';
const parameter = (id, value) => JSON.stringify({ onParameterChanged: { uniqueID: KEY1, parameters: [{ id, value }] } });
const parsed = (texts) => texts.map((text) => JSON.parse(text));
const parameterIds = (texts) => parsed(texts).map((m) => m.onParameterChanged?.parameters[0].id ?? Object.keys(m)[0]);

function stateMessage(windowWidth, values = {}) {
    const defaults = { NoiseFrequency: 2323, ToneFrequency: 2323, NoiseShape: 1.299999952316284, ToneShape: 1.299999952316284,
        NoiseAmount: 50, ToneAmount: 0, UseStereoNoise: 0, Power: 1 };
    const parameters = Object.entries({ ...defaults, ...values }).map(([id, value]) => ({ id, min: 0, max: 1, value }));
    return JSON.stringify({
        audioEngineState: JSON.stringify([{ processors: [{ type: 'AUDIO_EFFECT', subtype: 'BREVANTO_TESSALINE', uniqueID: KEY1, parameters }] }]),
        windowWidth,
        windowHeight: 424,
    });
}

// A page that has received its state at one of the three sizes, with the sent log cleared.
async function pageAt(width, values) {
    const height = { 460: 424, 690: 636, 920: 848 }[width];
    const page = await openPage({ width, height });
    await page.receive(stateMessage(width, values));
    await page.clearSent();
    return page;
}

const box = async (page, selector) => page.locator(selector).first().boundingBox();
const centreOf = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });

function assertBox(actual, expected, label) {
    for (const key of ['x', 'y', 'width', 'height']) {
        assert.ok(Math.abs(actual[key] - expected[key]) < 0.02, `${label} ${key}: ${actual[key]} != ${expected[key]}`);
    }
}

describe('the document', () => {
    test('is one file that loads nothing from anywhere', async () => {
        const html = pageText();
        assert.equal((html.match(/<script/g) || []).length, 1);
        assert.match(html, /<script type="module"/);
        assert.doesNotMatch(html, /<link|src="(?!data:)|href="http/);
        assert.equal((html.match(/data:font\/ttf;base64,/g) || []).length, 3);
        assert.equal((html.match(/data:image\/png;base64,/g) || []).length, 4);

        const page = await openPage();
        await page.waitForTimeout(300);
        assert.deepEqual(page.requests, []);
        const fonts = await page.evaluate(() => [...document.head.querySelectorAll('style')]
            .map((s) => s.textContent).filter((t) => t.includes('@font-face'))
            .map((t) => [t.match(/font-family: "([^"]+)"/)[1], t.match(/font-weight: (\w+)/)[1], t.includes("format('truetype')")]));
        assert.deepEqual(fonts, [['Montserrat', 'normal', true], ['Montserrat', '300', true], ['Roboto Mono', '300', true]]);
        assert.equal(await page.title(), 'Tessaline');
        await page.close();
    });

    test('asks for the state exactly once on load', async () => {
        const page = await openPage();
        await page.waitForTimeout(200);
        assert.deepEqual(await page.sent(), ['{"getStateInfo":{}}']);
        await page.close();
    });
});

describe('the state from the plug-in', () => {
    test('applies the values and a window width of 690 as MID, reporting the size', async () => {
        const page = await openPage({ width: 690, height: 636 });
        await page.receive(stateMessage(690, { NoiseAmount: 120, NoiseFrequency: 18000, ToneFrequency: 300 }));
        assert.deepEqual(await page.sent(), ['{"getStateInfo":{}}', '{"screenSize":{"width":690,"height":636}}']);
        assert.equal(await page.getAttribute('main', 'data-size'), 'mid');
        assert.equal(await page.textContent('.amount-value'), '60%');
        assert.equal(await page.textContent('.frequency-label'), '18kHz');
        await page.click('.tab-tone');
        assert.equal(await page.textContent('.frequency-label'), '300Hz');
        assert.equal(await page.textContent('.amount-value'), '0%');
        await page.close();
    });

    test('applies no size for a width that is not one of the three, nor twice for the same width', async () => {
        const page = await openPage();
        await page.receive(stateMessage(500));
        assert.equal(await page.getAttribute('main', 'data-size'), 'small');
        await page.receive(stateMessage(460));
        await page.receive(stateMessage(460));
        assert.deepEqual((await page.sent()).slice(1), ['{"screenSize":{"width":460,"height":424}}']);
        await page.close();
    });

    test('after a size chosen in the menu, a restored state of any width takes effect', async () => {
        // The state arrives at 460, the user picks a size, then the host restores a state. The
        // editor has already taken the restored size; the page follows and confirms it, unless
        // it shows that size already.
        const report = (width) => `{"screenSize":{"width":${width},"height":${{ 460: 424, 690: 636, 920: 848 }[width]}}}`;
        for (const [picked, restored, shown, sent] of [
            ['mid', 460, 'small', [report(460)]],
            ['big', 690, 'mid', [report(690)]],
            ['mid', 690, 'mid', []],
            ['small', 920, 'big', [report(920)]],
        ]) {
            const page = await openPage();
            await page.receive(stateMessage(460));
            await page.click('.size-menu-button');
            await page.click(`.size-button[data-size="${picked}"]`);
            assert.equal(await page.getAttribute('main', 'data-size'), picked);
            await page.clearSent();

            await page.receive(stateMessage(restored));
            assert.equal(await page.getAttribute('main', 'data-size'), shown, `${picked} then ${restored}`);
            assert.deepEqual(await page.sent(), sent, `${picked} then ${restored}`);
            await page.close();
        }
    });

    test('a size picked in the menu is applied and reported once, also when it is the current one', async () => {
        const page = await pageAt(460);
        for (const [picked, width, height] of [['mid', 690, 636], ['mid', 690, 636], ['small', 460, 424]]) {
            await page.click('.size-menu-button');
            await page.click(`.size-button[data-size="${picked}"]`);
            assert.deepEqual(await page.sent(), [`{"screenSize":{"width":${width},"height":${height}}}`], picked);
            await page.clearSent();
        }
        await page.close();
    });

    test('shows the frequency label in Hz below 500 and in whole kHz from there', async () => {
        const page = await pageAt(460);
        for (const [hertz, label] of [[300, '300Hz'], [499, '499Hz'], [500, '1kHz'], [1499, '1kHz'], [2323, '2kHz'], [18000, '18kHz']]) {
            await page.receive(parameter('NoiseFrequency', hertz));
            assert.equal(await page.textContent('.frequency-label'), label, `${hertz} Hz`);
        }
        await page.close();
    });

    test('rounds the knob position, not the amount, for the amount label', async () => {
        const page = await pageAt(460);
        // Amount 49.5 puts the knob at 50.5: the label shows 100 - 51.
        await page.receive(parameter('NoiseAmount', 99));
        assert.equal(await page.textContent('.amount-value'), '49%');
        await page.close();
    });
});

describe('placement', () => {
    test('SMALL: the Power button, the dot grid and the canvas', async () => {
        const page = await pageAt(460);
        assertBox(await box(page, '.power-button'), { x: 18.55, y: 17.67, width: 14.13, height: 21.2 }, 'power');
        const grid = await box(page, 'main svg[viewBox="0 0 275.96 275.96"]');
        assert.ok(Math.abs(grid.height - 282.67) < 0.02);
        const canvas = await box(page, '.xy-pad');
        assertBox(canvas, { x: (460 - 345) / 2, y: (381.6 - 343.44) / 2, width: 345, height: 343.44 }, 'canvas');
        await page.close();
    });

    test('MID: the tab faces and the canvas', async () => {
        const page = await pageAt(690);
        assertBox(await box(page, '.tab-face-noise'), { x: 50.08, y: 559.68, width: 293.06, height: 77.38 }, 'noise face');
        assertBox(await box(page, '.tab-face-tone'), { x: 346.85, y: 559.68, width: 293.06, height: 77.38 }, 'tone face');
        const canvas = await box(page, '.xy-pad');
        assert.ok(Math.abs(canvas.width - 517.5) < 0.02 && Math.abs(canvas.height - 515.16) < 0.02);
        await page.close();
    });

    test('BIG: every placed box, the dot grid and the canvas at 920 x 848', async () => {
        const page = await pageAt(920);
        const w = 920 / 372;
        const h = 848 / 600;
        const placedBox = (left, top, width, height) => ({ x: left * w, y: top * h, width: width * w, height: height * h });
        assertBox(await box(page, '.tab-face-noise'), placedBox(27, 528, 158, 73), 'noise face');
        assertBox(await box(page, '.tab-face-tone'), placedBox(187, 528, 158, 73), 'tone face');
        assertBox(await box(page, '.tab-noise'), placedBox(39, 531, 135, 48), 'noise tab');
        assertBox(await box(page, '.tab-tone'), placedBox(199, 531, 135, 48), 'tone tab');
        // Square-scaled: both dimensions by the height ratio.
        assertBox(await box(page, '.power-button'), { x: 15 * w, y: 25 * h, width: 20 * h, height: 30 * h }, 'power');
        assertBox(await box(page, '.size-menu-button'), { x: 175 * w, y: 477 * h, width: 40 * h, height: 40 * h }, 'menu button');
        // The grid's box is 400 x 400 units; its square drawing is as large as the box's height.
        const grid = await box(page, 'main svg[viewBox="0 0 275.96 275.96"]');
        assert.ok(Math.abs(grid.width - 400 * w) < 0.02 && Math.abs(grid.height - 565.33) < 0.02, `grid ${grid.width} x ${grid.height}`);
        // Two nested percentages: layout in 1/64 px lands the canvas within 0.03 px.
        const canvas = await box(page, '.xy-pad');
        for (const [key, value] of Object.entries({ x: (920 - 690) / 2, y: (763.2 - 686.88) / 2, width: 690, height: 686.88 })) {
            assert.ok(Math.abs(canvas[key] - value) < 0.03, `canvas ${key}: ${canvas[key]} != ${value}`);
        }

        await page.click('.size-menu-button');
        assertBox(await box(page, '.size-popup'), placedBox(135, 381, 104, 135), 'size popup');
        assertBox(await box(page, '.size-label'), placedBox(136.5, 393, 100, 26), 'size label');
        await page.close();
    });

    test('before any size is applied, design units are read as pixels', async () => {
        const page = await openPage();
        assertBox(await box(page, '.tab-face-noise'), { x: 27, y: 528, width: 158, height: 73 }, 'noise face');
        assertBox(await box(page, '.size-menu-button'), { x: 175, y: 477, width: 40, height: 40 }, 'menu button');
        await page.close();
    });
});

describe('drags', () => {
    test('Amount: the press jumps, moves follow the whole window, ends give 100 and 0', async () => {
        const page = await pageAt(460);
        const strip = await box(page, '.draggable-area');
        const x = strip.x + strip.width / 2;
        await page.mouse.move(x, strip.y + strip.height * 0.25);
        await page.mouse.down();
        await page.mouse.move(x, strip.y - 40);
        await page.mouse.move(x, strip.y + strip.height + 40);
        await page.mouse.up();
        await page.mouse.move(x, strip.y);
        const values = parsed(await page.sent()).map((m) => m.onParameterChanged.parameters[0]);
        assert.deepEqual(values.map((v) => v.id), ['NoiseAmount', 'NoiseAmount', 'NoiseAmount']);
        assert.ok(Math.abs(values[0].value - 150) <= 2, `first value ${values[0].value}`);
        assert.deepEqual(values.slice(1).map((v) => v.value), [200, 0]);
        assert.equal(await page.textContent('.amount-value'), '0%');
        await page.close();
    });

    test('Amount: a knob position is made whole with halves going up for the value sent', async () => {
        // The label shows 100 minus the rounded knob position; the handler rounds 100 minus the
        // position, so at 49.5 the label reads 50% while 2 x 51 is sent. A view 1840 px high
        // gives the strip 1600 px, where whole pixels land on these positions exactly.
        const page = await openPage({ width: 460, height: 1840 });
        await page.receive(stateMessage(460));
        await page.clearSent();
        const strip = await box(page, '.draggable-area');
        assert.equal(strip.height, 1600);
        for (const [position, sent, label] of [[49.5, 102, '50%'], [50.5, 100, '49%'], [62.5, 76, '37%'], [62.5625, 74, '37%']]) {
            await page.mouse.click(strip.x + strip.width / 2, strip.y + (position / 100) * strip.height);
            assert.deepEqual(await page.sent(), [parameter('NoiseAmount', sent)], `position ${position}`);
            assert.equal(await page.textContent('.amount-value'), label, `position ${position}`);
            await page.clearSent();
        }
        await page.close();
    });

    test('Frequency: upward movement raises the frequency, and the end value repeats', async () => {
        const page = await pageAt(460);
        const strip = await box(page, '.progress-draggable-area');
        const x = Math.round(strip.x + strip.width / 2);
        const y = Math.round(strip.y + strip.height / 2);
        const step = Math.round(strip.height / 4);
        await page.mouse.move(x, y);
        await page.mouse.down();
        assert.deepEqual(await page.sent(), []);
        await page.mouse.move(x, y - step);
        await page.mouse.move(x, y - strip.height * 2);
        await page.mouse.move(x, y - strip.height * 2 - 10);
        await page.mouse.up();
        const values = parsed(await page.sent()).map((m) => m.onParameterChanged.parameters[0]);
        assert.ok(values.every((v) => v.id === 'NoiseFrequency'));
        assert.equal(values.length, 3);
        const start = Math.log(2323 / 300) / Math.log(18000 / 300);
        const expected = 300 * (18000 / 300) ** (start + step / strip.height);
        assert.ok(Math.abs(values[0].value - expected) / expected < 1e-6, `${values[0].value} vs ${expected}`);
        assert.ok(Math.abs(values[1].value - 18000) < 1e-6 && values[2].value === values[1].value);
        assert.equal(await page.textContent('.frequency-label'), '18kHz');
        await page.close();
    });

    test('Shape: downward movement raises the shape; the label shows the percentage while dragging', async () => {
        const page = await pageAt(460);
        const strip = await box(page, '.shape-draggable-area');
        const x = Math.round(strip.x + strip.width / 2);
        const y = Math.round(strip.y + strip.height / 2);
        const step = Math.round(strip.height / 4);
        assert.equal(await page.textContent('.shape-label'), 'Shape');
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y + step);
        const progress = ((1.299999952316284 - 0.1) / 2.4) * 100 + (step / strip.height) * 100;
        assert.equal(await page.textContent('.shape-label'), `${Math.round(progress)}%`);
        await page.mouse.up();
        const [message] = parsed(await page.sent());
        assert.equal(message.onParameterChanged.parameters[0].id, 'NoiseShape');
        assert.ok(Math.abs(message.onParameterChanged.parameters[0].value - (0.1 + 0.024 * progress)) < 1e-9);
        await page.mouse.move(1, 1);
        assert.equal(await page.textContent('.shape-label'), 'Shape');
        await page.close();
    });

    test('XY pad: every event sends the frequency, then the shape, of the selected tab', async () => {
        const page = await pageAt(460);
        await page.click('.tab-tone');
        const canvas = await box(page, '.xy-pad');
        const at = (u, v) => ({ x: canvas.x + (u * canvas.width) / 400, y: canvas.y + (v * canvas.height) / 400 });
        const start = at(200, 200);
        await page.mouse.move(start.x, start.y);
        await page.mouse.down();
        const far = at(600, -300);
        await page.mouse.move(far.x, far.y);
        await page.mouse.up();
        const messages = parsed(await page.sent()).map((m) => m.onParameterChanged.parameters[0]);
        assert.deepEqual(messages.map((m) => m.id), ['ToneFrequency', 'ToneShape', 'ToneFrequency', 'ToneShape']);
        assert.ok(Math.abs(messages[0].value - Math.sqrt(300 * 18000)) < 1, `centre frequency ${messages[0].value}`);
        assert.ok(Math.abs(messages[1].value - 1.3) < 0.01, `centre shape ${messages[1].value}`);
        // Past the corner the knob stays on the edge of its range: the top of both ranges.
        assert.ok(Math.abs(messages[2].value - 18000) < 1e-6 && Math.abs(messages[3].value - 2.5) < 1e-12);
        assert.equal(await page.textContent('.frequency-label'), '18kHz');
        await page.close();
    });
});

describe('the Shape label', () => {
    // Hover until the percentage shows, then leave in one move: the label must read "Shape".
    async function hoverAndLeave(page, whileHovering = async () => {}) {
        const label = centreOf(await box(page, '.shape-label'));
        await page.mouse.move(label.x, label.y);
        await page.waitForFunction(() => document.querySelector('.shape-label').textContent.trim().endsWith('%'));
        await whileHovering();
        await page.mouse.move(label.x + 200, label.y + 150);
        return (await page.textContent('.shape-label')).trim();
    }

    test('reads "Shape" as soon as the pointer has left the label box', async () => {
        const page = await pageAt(460);
        for (let round = 0; round < 5; ++round) {
            assert.equal(await hoverAndLeave(page), 'Shape', `round ${round}`);
        }
        await page.close();
    });

    test('also when the value, and so the text, changed while hovering', async () => {
        const page = await pageAt(460);
        for (const [shape, shown] of [[0.1, '0%'], [2.5, '100%'], [1.3, '50%']]) {
            const left = await hoverAndLeave(page, async () => {
                await page.receive(parameter('NoiseShape', shape));
                assert.equal((await page.textContent('.shape-label')).trim(), shown);
            });
            assert.equal(left, 'Shape', `after ${shape}`);
        }
        // A change that arrives while the pointer is away leaves the word in place.
        await page.receive(parameter('NoiseShape', 2.0));
        assert.equal((await page.textContent('.shape-label')).trim(), 'Shape');
        await page.close();
    });
});

describe('the Stereo/Mono switch', () => {
    test('shows whichever changed last: the choice made on it or the value from the plug-in', async () => {
        const page = await pageAt(460);
        const state = () => page.getAttribute('.stereo-switch', 'data-state');
        assert.equal(await state(), 'mono');
        await page.click('.stereo-switch');
        assert.equal(await state(), 'stereo');
        assert.deepEqual(await page.sent(), [parameter('UseStereoNoise', 1).replace(/ /g, '')]);
        // The host switches back to mono: the plug-in reports 0, which must show.
        await page.receive(parameter('UseStereoNoise', 0));
        assert.equal(await state(), 'mono');
        await page.click('.stereo-switch');
        await page.click('.tab-tone');
        assert.equal(await page.locator('.stereo-switch').count(), 0);
        await page.click('.tab-noise');
        assert.equal(await state(), 'stereo');
        await page.click('.tab-tone');
        await page.receive(parameter('UseStereoNoise', 0));
        await page.click('.tab-noise');
        assert.equal(await state(), 'mono');
        await page.close();
    });
});

describe('Power', () => {
    test('off shows the overlay, blocks every control but the Power button, and on again releases them', async () => {
        const page = await pageAt(460);
        await page.click('.power-button');
        assert.deepEqual(await page.sent(), [parameter('Power', 0)]);
        await page.waitForSelector('.power-off-overlay');
        await page.clearSent();

        const blocked = ['.tab-tone', '.size-menu-button', '.draggable-area', '.xy-pad', '.stereo-switch'];
        for (const selector of blocked) {
            const c = centreOf(await box(page, selector));
            await page.mouse.click(c.x, c.y);
        }
        assert.deepEqual(await page.sent(), []);
        assert.equal(await page.locator('.size-popup').count(), 0);

        await page.click('.power-button');
        assert.deepEqual(await page.sent(), [parameter('Power', 1)]);
        // Inert from the start of the fade-out: a click on the tab while the overlay still
        // fades reaches the tab (a plain mouse click: no waiting for the overlay to go).
        const tab = centreOf(await box(page, '.tab-tone'));
        await page.mouse.click(tab.x, tab.y);
        assert.equal(await page.locator('.stereo-switch').count(), 0);
        await page.waitForSelector('.power-off-overlay', { state: 'detached' });
        await page.close();
    });

    test('a Power value from the plug-in switches the overlay both ways', async () => {
        const page = await pageAt(460);
        await page.click('.power-button');
        await page.receive(parameter('Power', 1));
        await page.waitForSelector('.power-off-overlay', { state: 'detached' });
        await page.receive(parameter('Power', 0));
        await page.waitForSelector('.power-off-overlay');
        await page.close();
    });

    test('the fade reverses from the opacity reached', async () => {
        const page = await pageAt(460);
        // Switched back on in the first frame that shows the fade under way. A loaded machine may
        // show no such frame in 150 ms: then the fade is let go and tried again.
        const reached = await page.evaluate(async () => {
            const button = document.querySelector('.power-button');
            const opacity = () => {
                const overlay = document.querySelector('.power-off-overlay');
                return overlay ? Number(getComputedStyle(overlay).opacity) : null;
            };
            const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
            for (let attempt = 0; attempt < 20; ++attempt) {
                button.click();
                for (let frame = 0; frame < 120; ++frame) {
                    await nextFrame();
                    const now = opacity();
                    if (now > 0.1 && now < 0.8) {
                        button.click();
                        return now;
                    }
                    if (now >= 0.99) break;
                }
                button.click();
                while (opacity() !== null) await nextFrame();
            }
            return null;
        });
        assert.ok(reached !== null, 'no frame showed the fade under way');
        // From there it only falls: a fade that ran on to full opacity first would pass 0.9.
        const series = await page.evaluate(() => new Promise((resolve) => {
            const seen = [];
            const sample = () => {
                const overlay = document.querySelector('.power-off-overlay');
                if (!overlay) return resolve(seen);
                seen.push(Number(getComputedStyle(overlay).opacity));
                requestAnimationFrame(sample);
            };
            sample();
        }));
        assert.ok(Math.max(...series) < 0.9, `opacities after the reversal: ${series}`);
        await page.waitForSelector('.power-off-overlay', { state: 'detached', timeout: 1000 });
        await page.close();
    });
});

describe('the size menu', () => {
    test('opens, applies a size, closes; the button alone closes it without a change', async () => {
        const page = await pageAt(460);
        await page.click('.size-menu-button');
        assert.equal(await page.textContent('.size-label'), 'Plugin size');
        await page.click('.size-menu-button');
        assert.equal(await page.locator('.size-popup').count(), 0);
        assert.deepEqual(await page.sent(), []);

        await page.click('.size-menu-button');
        await page.click('.size-button[data-size="mid"]');
        assert.deepEqual(await page.sent(), ['{"screenSize":{"width":690,"height":636}}']);
        assert.equal(await page.locator('.size-popup').count(), 0);
        assert.equal(await page.getAttribute('main', 'data-size'), 'mid');
        await page.close();
    });
});
