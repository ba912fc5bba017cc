import { describe, it, expect } from 'vitest';
import {
    WaveRing, referenceDisplacement, drawnRadius, waveWeight, amplitudeFactor, largestOffset,
    POINT_COUNT, Visualizer, ringColour, GREY, NOISE_COLOURS, TONE_COLOURS,
    simplifyPolyline, PATH_TOLERANCE, GlowLayer, glowLayerSize, glowFilter, CANVAS_SIZE,
} from '../../src/lib/visualizer.js';

describe('ring geometry', () => {
    it.each([
        [1, 18.5714, 98.4286, 0.5737],
        [5, 60.8571, 68.1429, 0.6989],
        [13, 145.4286, 7.5714, 0.3852],
    ])('ring %i: drawn radius %f, largest offset %f, weight %f', (i, radius, offset, weight) => {
        expect(drawnRadius(i)).toBeCloseTo(radius, 4);
        expect(largestOffset(i)).toBeCloseTo(offset, 4);
        expect(waveWeight(drawnRadius(i))).toBeCloseTo(weight, 4);
    });

    it('draws 629 points per wave path', () => {
        expect(POINT_COUNT).toBe(629);
    });
});

describe('amplitude factor', () => {
    it.each([[0, 0], [25, 0.45], [50, 0.9], [75, 0.95], [100, 1]])('amount %f gives %f', (amount, k) => {
        expect(amplitudeFactor(amount)).toBeCloseTo(k, 12);
    });
});

describe('fast wave path', () => {
    // Phases that put every fold of the angular distance inside the path, over many frames.
    it.each([
        [1, 1.37, 0, 0.9],
        [4, 0.52, 2.4, 1],
        [7, 1.11, 5.6, 0.45],
        [13, 0.4, 123.4567, 0.9],
    ])('ring %i with factor %f matches the definition at t = %f, k = %f', (i, factor, t, k) => {
        const ring = new WaveRing(drawnRadius(i), factor);
        const fast = ring.update(t, k);
        const reference = referenceDisplacement(drawnRadius(i), factor, t, k);
        let worst = 0;
        for (let n = 0; n < POINT_COUNT; n++) worst = Math.max(worst, Math.abs(fast[n] - reference[n]));
        expect(worst).toBeLessThan(1e-9);
        expect(Math.max(...reference.map(Math.abs))).toBeGreaterThan(0.5);
    });

    it('is a plain circle at amount 0', () => {
        const ring = new WaveRing(drawnRadius(6), 1.2);
        expect(ring.update(3.3, 0).every((d) => d === 0)).toBe(true);
    });
});

describe('visualizer state', () => {
    it('leans each ring towards the target no further than its own offset', () => {
        const visualizer = new Visualizer(() => 0.5);
        visualizer.moveCentresTowards(200 + 3000, 200);
        expect(visualizer.centres[0].x).toBeCloseTo(306, 9);
        expect(visualizer.centres[14]).toEqual({ x: 200, y: 200 });
        visualizer.moveCentresTowards(230, 240);
        expect(visualizer.centres[0].x).toBeCloseTo(230, 9);
        expect(visualizer.centres[0].y).toBeCloseTo(240, 9);
        expect(visualizer.centres[13].x).toBeCloseTo(200 + 7.5714 * 0.6, 3);
    });

    it('draws each ring factor once, between 0.4 and 1.4', () => {
        const visualizer = new Visualizer();
        expect(visualizer.factors.every((f) => f >= 0.4 && f < 1.4)).toBe(true);
    });

    it.each([
        [3, true, true, '#ff2488'],
        [3, false, true, '#032aff'],
        [14, true, false, GREY],
        [0, false, false, 'white'],
    ])('ring %i, noise tab %s, power %s is %s', (i, noise, power, colour) => {
        expect(ringColour(i, noise, power)).toBe(colour);
    });
});

// Distance from (x, y) to the nearest segment of the polyline `path` (count points, x then y).
function distanceToPolyline(x, y, path, count) {
    let best = Infinity;
    for (let s = 0; s + 1 < count; s++) {
        const ax = path[2 * s];
        const ay = path[2 * s + 1];
        const ex = path[2 * s + 2] - ax;
        const ey = path[2 * s + 3] - ay;
        const length2 = ex * ex + ey * ey;
        const u = length2 ? Math.min(1, Math.max(0, ((x - ax) * ex + (y - ay) * ey) / length2)) : 0;
        best = Math.min(best, Math.hypot(ax + u * ex - x, ay + u * ey - y));
    }
    return best;
}

describe('drawn wave paths', () => {
    const simplified = (xy, tolerance) => {
        const out = new Float64Array(xy.length);
        const count = simplifyPolyline(Float64Array.from(xy), xy.length / 2, tolerance, out);
        return Array.from(out.subarray(0, 2 * count));
    };
    const line = (n, offset = () => 0) => Array.from({ length: n }, (_, i) => [i, offset(i)]).flat();

    it.each([
        ['collinear points', line(50), [0, 0, 49, 0]],
        ['a ripple well within the tolerance', line(50, (i) => (i % 2 ? 0.008 : -0.008)), [0, -0.008, 49, 0.008]],
        ['a turn back along the same line', [0, 0, 1, 0, 2, 0, 1, 0.001, 0, 0.002], [0, 0, 2, 0, 0, 0.002]],
        ['one point', [3, 4], [3, 4]],
        ['two points', [3, 4, 5, 6], [3, 4, 5, 6]],
    ])('%s', (_, xy, expected) => {
        const kept = simplified(xy, 0.02);
        expect(kept.length).toBe(expected.length);
        kept.forEach((v, n) => expect(v).toBeCloseTo(expected[n], 12));
    });

    it('keeps every point of a ripple larger than the tolerance', () => {
        const xy = line(50, (i) => (i % 2 ? 0.05 : -0.05));
        expect(simplified(xy, 0.02)).toEqual(xy);
    });

    // Rings small and large, flat and at full height, near the centre and leaning far out.
    it.each([
        [0, 0, 200, 200],
        [1, 0.4, 200, 200],
        [1, 57.3, 330, 90],
        [0.45, 2.9, 120, 260],
    ])('stay within the tolerance of all 629 points (k = %f, t = %f, towards %f, %f)', (k, t, x, y) => {
        const visualizer = new Visualizer(() => 0.93);
        visualizer.k = k;
        visualizer.t = t;
        visualizer.moveCentresTowards(x, y);
        for (let i = 1; i <= 13; i++) {
            visualizer.placeWavePath(i);
            const count = visualizer.pathLengths[i];
            const path = visualizer.paths[i];
            const points = visualizer.points;
            expect([path[0], path[1]]).toEqual([Math.fround(points[0]), Math.fround(points[1])]);
            expect([path[2 * count - 2], path[2 * count - 1]])
                .toEqual([Math.fround(points[2 * POINT_COUNT - 2]), Math.fround(points[2 * POINT_COUNT - 1])]);
            let worst = 0;
            for (let n = 0; n < POINT_COUNT; n++) {
                worst = Math.max(worst, distanceToPolyline(points[2 * n], points[2 * n + 1], path, count));
            }
            expect(worst).toBeLessThan(PATH_TOLERANCE + 1e-4);
            expect(count).toBeLessThan(POINT_COUNT / 2);
        }
    });
});

describe('glow layer', () => {
    // A canvas shadow's blur of 20 is a Gaussian of deviation 10 canvas units; the layer must
    // blur by as much in canvas units, and cover the whole canvas, at any scale.
    it.each([[0.25, 100, 2.5], [0.5, 200, 5], [1, 400, 10], [0.3, 120, 3]])('at scale %f: %i pixels, deviation %f', (scale, size, deviation) => {
        expect(glowLayerSize(scale)).toBe(size);
        expect(glowLayerSize(scale) / scale).toBeGreaterThanOrEqual(CANVAS_SIZE);
        expect(glowFilter(scale)).toBe(`blur(${deviation}px)`);
    });
});

// A 2D context that logs calls, with the stroke and fill colours in force, and property changes.
function recordingContext(name, log) {
    const state = {};
    return new Proxy({}, {
        get(_, property) {
            if (property in state) return state[property];
            return (...args) => log.push({ on: name, call: property, args, strokeStyle: state.strokeStyle, fillStyle: state.fillStyle });
        },
        set(_, property, value) {
            state[property] = value;
            log.push({ on: name, set: property, value });
            return true;
        },
    });
}

function drawOneFrame(noiseTab, powerOn) {
    const log = [];
    const canvases = [];
    const glow = new GlowLayer((width, height) => {
        const canvas = { width, height, name: `layer${canvases.length}` };
        canvas.getContext = () => (canvas.context ??= recordingContext(canvas.name, log));
        canvases.push(canvas);
        return canvas;
    });
    const visualizer = new Visualizer(() => 0.5);
    visualizer.k = 1;
    log.length = 0;
    visualizer.drawFrame(recordingContext('pad', log), noiseTab, powerOn, glow);
    return { log, strokes: (on) => log.filter((e) => e.on === on && e.call === 'stroke').map((e) => e.strokeStyle) };
}

describe('one frame', () => {
    it.each([[true, NOISE_COLOURS], [false, TONE_COLOURS]])('power on (noise tab %s): glow under the rings, in their colours', (noiseTab, colours) => {
        const { log, strokes } = drawOneFrame(noiseTab, true);
        // Ring 0, then the fourteen coloured rings.
        expect(strokes('pad').slice(0, 15)).toEqual(colours);
        // The outer ring glows in the last wave ring's colour.
        expect(strokes('layer0')).toEqual([...colours.slice(1, 14), colours[13]]);
        // Stroked at the layer's scale, then blurred by the whole of it.
        expect(log.find((e) => e.on === 'layer0' && e.call === 'setTransform').args).toEqual([0.25, 0, 0, 0.25, 0, 0]);
        expect(log.filter((e) => e.on === 'layer1').map((e) => e.call ?? `${e.set} ${e.value}`))
            .toEqual(['clearRect', `filter ${glowFilter()}`, 'drawImage']);
        const glowDrawn = log.findIndex((e) => e.on === 'pad' && e.call === 'drawImage');
        expect(log[glowDrawn].args.slice(1)).toEqual([0, 0, CANVAS_SIZE, CANVAS_SIZE]);
        const padStrokes = log.map((e, n) => [e, n]).filter(([e]) => e.on === 'pad' && e.call === 'stroke').map(([, n]) => n);
        expect(padStrokes[0]).toBeLessThan(glowDrawn);
        expect(padStrokes[1]).toBeGreaterThan(glowDrawn);
        expect(log.some((e) => e.on === 'pad' && typeof e.set === 'string' && e.set.startsWith('shadow'))).toBe(false);
    });

    it('power off: grey rings, knob and connector-free start, no glow', () => {
        const { log, strokes } = drawOneFrame(true, false);
        expect(strokes('pad')).toEqual(['white', ...Array(14).fill(GREY)]);
        expect(log.filter((e) => e.on.startsWith('layer') && e.call)).toEqual([]);
        expect(log.some((e) => e.on === 'pad' && e.call === 'drawImage')).toBe(false);
        expect(log.filter((e) => e.call === 'fill').map((e) => e.fillStyle)).toEqual([GREY]);
    });
});
