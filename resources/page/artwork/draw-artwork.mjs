// Draws the page's four bitmaps on a canvas in Debian's headless Chromium and writes them as
// 8-bit RGBA PNGs into src/assets/. The outputs are committed; the build does not run this.
// Run: node artwork/draw-artwork.mjs (from resources/page, after npm ci).
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const assets = path.join(here, '..', 'src', 'assets');

// Everything below runs inside the browser.
function drawAll() {
    const BEZEL_TOP = '#e4e1e9';
    const BEZEL_BOTTOM = '#c9c5d0';
    // The screen: where it sits on the 460 x 424 background, and so on the 460 x 416 cover.
    const SCREEN = { x: 9, y: 9, w: 442, h: 356, r: 18 };
    // The tab slots under the two tab faces (placed at 27/187, 528, 158 x 73 design units).
    const SLOTS = [{ x: 30, y: 370, w: 201, h: 50, r: 10 }, { x: 229, y: 370, w: 201, h: 50, r: 10 }];

    function canvas(w, h) {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        return [c, c.getContext('2d')];
    }

    function rounded(ctx, x, y, w, h, r) {
        ctx.beginPath();
        ctx.roundRect(x, y, w, h, r);
    }

    function drawScreen(ctx) {
        const { x, y, w, h, r } = SCREEN;
        // Glossy black glass: a faint vertical falloff, a thin dark rim.
        rounded(ctx, x, y, w, h, r);
        const glass = ctx.createLinearGradient(0, y, 0, y + h);
        glass.addColorStop(0, '#111114');
        glass.addColorStop(0.45, '#050506');
        glass.addColorStop(1, '#000000');
        ctx.fillStyle = glass;
        ctx.fill();

        ctx.save();
        rounded(ctx, x, y, w, h, r);
        ctx.clip();
        // The diagonal sheen over the upper right.
        const sheen = ctx.createLinearGradient(x + w * 0.55, y, x + w * 0.85, y + h * 0.55);
        sheen.addColorStop(0, 'rgba(255,255,255,0.10)');
        sheen.addColorStop(0.6, 'rgba(255,255,255,0.035)');
        sheen.addColorStop(1, 'rgba(255,255,255,0)');
        ctx.fillStyle = sheen;
        ctx.beginPath();
        ctx.moveTo(x + w * 0.42, y);
        ctx.lineTo(x + w, y);
        ctx.lineTo(x + w, y + h * 0.62);
        ctx.closePath();
        ctx.fill();
        // A soft inner shadow along the rim, so the glass sits inside the bezel.
        ctx.strokeStyle = 'rgba(0,0,0,0.9)';
        ctx.lineWidth = 6;
        ctx.shadowColor = 'rgba(0,0,0,0.9)';
        ctx.shadowBlur = 10;
        rounded(ctx, x - 3, y - 3, w + 6, h + 6, r + 3);
        ctx.stroke();
        ctx.restore();

        // A hairline highlight where glass meets bezel.
        rounded(ctx, x + 0.5, y + 0.5, w - 1, h - 1, r);
        ctx.strokeStyle = 'rgba(255,255,255,0.08)';
        ctx.lineWidth = 1;
        ctx.stroke();
    }

    function background() {
        const [c, ctx] = canvas(460, 424);
        rounded(ctx, 0, 0, 460, 424, 22);
        const bezel = ctx.createLinearGradient(0, 0, 0, 424);
        bezel.addColorStop(0, BEZEL_TOP);
        bezel.addColorStop(1, BEZEL_BOTTOM);
        ctx.fillStyle = bezel;
        ctx.fill();
        // Bevel: light on the upper edge, darker on the lower.
        rounded(ctx, 1, 1, 458, 422, 21);
        const rim = ctx.createLinearGradient(0, 0, 0, 424);
        rim.addColorStop(0, 'rgba(255,255,255,0.9)');
        rim.addColorStop(1, 'rgba(120,114,130,0.6)');
        ctx.strokeStyle = rim;
        ctx.lineWidth = 2;
        ctx.stroke();

        drawScreen(ctx);

        for (const slot of SLOTS) {
            rounded(ctx, slot.x, slot.y, slot.w, slot.h, slot.r);
            ctx.fillStyle = '#aaa5b3';
            ctx.fill();
            ctx.save();
            rounded(ctx, slot.x, slot.y, slot.w, slot.h, slot.r);
            ctx.clip();
            ctx.shadowColor = 'rgba(40,36,48,0.55)';
            ctx.shadowBlur = 6;
            ctx.shadowOffsetY = 2;
            ctx.lineWidth = 6;
            ctx.strokeStyle = 'rgba(40,36,48,0.5)';
            rounded(ctx, slot.x - 3, slot.y - 3, slot.w + 6, slot.h + 6, slot.r + 3);
            ctx.stroke();
            ctx.restore();
            rounded(ctx, slot.x - 0.5, slot.y - 0.5, slot.w + 1, slot.h + 1, slot.r);
            ctx.strokeStyle = 'rgba(255,255,255,0.7)';
            ctx.lineWidth = 1;
            ctx.stroke();
        }
        return c;
    }

    function tabFace(selected) {
        const [c, ctx] = canvas(154, 50);
        const x = 4, y = 4, w = 146, h = 40, r = 8;
        ctx.save();
        if (!selected) {
            ctx.shadowColor = 'rgba(30,26,38,0.45)';
            ctx.shadowBlur = 5;
            ctx.shadowOffsetY = 2.5;
        }
        rounded(ctx, x, y, w, h, r);
        const face = ctx.createLinearGradient(0, y, 0, y + h);
        face.addColorStop(0, selected ? '#cfcbd6' : '#ebe8ef');
        face.addColorStop(1, selected ? '#dcd8e2' : '#d3cfda');
        ctx.fillStyle = face;
        ctx.fill();
        ctx.restore();

        ctx.save();
        rounded(ctx, x, y, w, h, r);
        ctx.clip();
        if (selected) {
            // Pressed in: a dark shadow thrown down from the top edge.
            ctx.shadowColor = 'rgba(30,26,38,0.65)';
            ctx.shadowBlur = 6;
            ctx.shadowOffsetY = 3;
            ctx.lineWidth = 6;
            ctx.strokeStyle = 'rgba(30,26,38,0.6)';
            rounded(ctx, x - 3, y - 3, w + 6, h + 6, r + 3);
            ctx.stroke();
        } else {
            // Raised: a white highlight along the top edge.
            ctx.shadowColor = 'rgba(255,255,255,0.95)';
            ctx.shadowBlur = 2;
            ctx.shadowOffsetY = 1.5;
            ctx.lineWidth = 3;
            ctx.strokeStyle = 'rgba(255,255,255,0.9)';
            rounded(ctx, x - 1.5, y - 1.5, w + 3, h + 3, r + 1.5);
            ctx.stroke();
        }
        ctx.restore();
        rounded(ctx, x + 0.5, y + 0.5, w - 1, h - 1, r);
        ctx.strokeStyle = selected ? 'rgba(90,84,100,0.35)' : 'rgba(150,144,160,0.5)';
        ctx.lineWidth = 1;
        ctx.stroke();
        return c;
    }

    function powerOffCover() {
        const [c, ctx] = canvas(460, 416);
        drawScreen(ctx);
        return c;
    }

    const png = (c) => c.toDataURL('image/png').split(',')[1];
    return {
        'background.png': png(background()),
        'tab-selected.png': png(tabFace(true)),
        'tab-idle.png': png(tabFace(false)),
        'power-off-cover.png': png(powerOffCover()),
    };
}

const profile = mkdtempSync(path.join(tmpdir(), 'brevanto-artwork-'));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
});
try {
    const page = await context.newPage();
    await page.setContent('<!DOCTYPE html><html><body></body></html>');
    const images = await page.evaluate(drawAll);
    for (const [name, base64] of Object.entries(images)) {
        writeFileSync(path.join(assets, name), Buffer.from(base64, 'base64'));
        console.log(`wrote src/assets/${name}`);
    }
} finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
}
