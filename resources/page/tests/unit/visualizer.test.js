import { describe, it, expect } from 'vitest';
import {
    WaveRing, referenceDisplacement, drawnRadius, waveWeight, amplitudeFactor, largestOffset,
    POINT_COUNT, Visualizer, ringColour, GREY,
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
