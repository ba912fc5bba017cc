// The XY pad's rings: fifteen circles around the canvas centre, the thirteen inner ones drawn
// as rippling wave paths. All drawing is in the 400 x 400 backing store's units.

export const CANVAS_SIZE = 400;
export const CENTRE = 200;
export const RING_COUNT = 15;
export const KNOB_RADIUS = 8;
export const PHASE_STEP = 0.0075;
const SWAY = 0.15;
const ANGLE_STEP = 0.01;
const GLOW_BLUR = 20;
export const GREY = '#7f7f7f';

export const baseRadius = (i) => 8 + (i * 106) / 14;
export const drawnRadius = (i) => baseRadius(i) + 3 * i;
export const largestOffset = (i) => 114 - baseRadius(i);
export const waveWeight = (radius) => 0.7 * Math.exp(-(((radius - 65) / 19) ** 2) / 30);

// amplitude, frequency, damping, phase; the first partial's damping scales with the weight.
export const PARTIALS = [
    [3, 2, null, 1.35],
    [2.5, 5, 0.025, 3.5],
    [1, 3.2, 0.03, 3.6],
    [2, 2.1, 0.035, 3.15],
    [1.5, 4.1, 0.055, 3.5],
    [0.7, 5.1, 0.075, 3.5],
    [2.3, 8.3, 0.075, 1.2],
    [2.5, 7.3, 0.075, 3.2],
    [3.5, 5.3, 0.075, 3.6],
    [1.8, 10.4, 0.075, 4.2],
];

const partialDamping = (partial, weight) => (partial[2] === null ? 0.02 * weight : partial[2]);

export const NOISE_COLOURS = ['white', '#ff217d', '#ff2282', '#ff2488', '#ff268e', '#ff2793', '#ff2999', '#ff2b9f',
    '#ff2da5', '#ff2eaa', '#ff30b0', '#ff32b6', '#ff33bb', '#ff35c1', '#ff37c7'];
export const TONE_COLOURS = ['white', '#0116ff', '#0220ff', '#032aff', '#0434ff', '#053eff', '#0648ff', '#0752ff',
    '#085cff', '#0966ff', '#0a70ff', '#0b7aff', '#0c84ff', '#0d8eff', '#0e98ff'];

export function ringColour(i, noiseTab, powerOn) {
    if (i === 0) return 'white';
    if (!powerOn) return GREY;
    return (noiseTab ? NOISE_COLOURS : TONE_COLOURS)[i];
}

// Amount 0..100 to the wave height factor: steep up to 50, flat above.
export function amplitudeFactor(amount) {
    const x = amount / 100;
    return x <= 0.5 ? 1.8 * x : 0.9 + 0.2 * (x - 0.5);
}

// The angles of a wave path: from -pi in steps of 0.01 while not past pi (629 of them),
// accumulated the way the path is specified so that the points match it exactly.
const ANGLES = (() => {
    const angles = [];
    for (let theta = -Math.PI; theta <= Math.PI; theta += ANGLE_STEP) angles.push(theta);
    return Float64Array.from(angles);
})();
export const POINT_COUNT = ANGLES.length;
const COS = ANGLES.map(Math.cos);
const SIN = ANGLES.map(Math.sin);

// The wave displacement of one ring, point by point, written straight from its definition.
// Kept as the reference that WaveRing is checked against.
export function referenceDisplacement(radius, factor, t, k) {
    const weight = waveWeight(radius);
    const sway = SWAY * Math.sin(t);
    const out = new Float64Array(POINT_COUNT);
    let n = 0;
    for (let theta = -Math.PI; theta <= Math.PI; theta += ANGLE_STEP) {
        let sum = 0;
        for (const partial of PARTIALS) {
            const [amplitude, frequency, , phase] = partial;
            let rho = Math.abs(theta + phase - (Math.PI / 2 + sway));
            if (rho > Math.PI) rho = 2 * Math.PI - rho;
            sum += amplitude * k * weight * Math.sin(frequency * factor * factor * weight * (t - rho))
                * Math.exp(-partialDamping(partial, weight) * rho);
        }
        out[n++] = sum;
    }
    return out;
}

// One wave ring with the same output as referenceDisplacement at a fraction of its cost.
// Between neighbouring points the angular distance rho changes by exactly one angle step
// (up or down), except where it folds at 0 and at pi. So along each straight piece the sine is
// advanced by a fixed rotation and the exponential by a fixed factor, and both are evaluated
// afresh only where a piece starts: at most four times per partial instead of 629.
export class WaveRing {
    constructor(radius, factor) {
        this.radius = radius;
        this.weight = waveWeight(radius);
        this.displacement = new Float64Array(POINT_COUNT);
        this.partials = PARTIALS.map((partial) => {
            const [amplitude, frequency, , phase] = partial;
            const angularFrequency = frequency * factor * factor * this.weight;
            const damping = partialDamping(partial, this.weight);
            return {
                amplitude: amplitude * this.weight,
                angularFrequency,
                damping,
                phase,
                cosStep: Math.cos(angularFrequency * ANGLE_STEP),
                sinStep: Math.sin(angularFrequency * ANGLE_STEP),
                decayStep: Math.exp(-damping * ANGLE_STEP),
                growStep: Math.exp(damping * ANGLE_STEP),
            };
        });
    }

    update(t, k) {
        const out = this.displacement;
        out.fill(0);
        if (k === 0) return out;
        const sway = SWAY * Math.sin(t);
        const TWO_PI = 2 * Math.PI;
        for (const p of this.partials) {
            const amplitude = p.amplitude * k;
            const offset = p.phase - (Math.PI / 2 + sway);
            let piece = -1;
            let rising = true;
            let s = 0;
            let c = 0;
            let e = 0;
            for (let n = 0; n < POINT_COUNT; n++) {
                const u = ANGLES[n] + offset;
                // Which straight piece of rho(u) the point lies on, and whether rho rises there.
                const here = u < -Math.PI ? 0 : u < 0 ? 1 : u <= Math.PI ? 2 : 3;
                if (here !== piece) {
                    piece = here;
                    rising = here === 0 || here === 2;
                    let rho = Math.abs(u);
                    if (rho > Math.PI) rho = TWO_PI - rho;
                    const x = p.angularFrequency * (t - rho);
                    s = Math.sin(x);
                    c = Math.cos(x);
                    e = Math.exp(-p.damping * rho);
                } else if (rising) {
                    // rho + step: the sine's argument falls by one step, the envelope decays.
                    const next = s * p.cosStep - c * p.sinStep;
                    c = c * p.cosStep + s * p.sinStep;
                    s = next;
                    e *= p.decayStep;
                } else {
                    const next = s * p.cosStep + c * p.sinStep;
                    c = c * p.cosStep - s * p.sinStep;
                    s = next;
                    e *= p.growStep;
                }
                out[n] += amplitude * s * e;
            }
        }
        return out;
    }
}

// Everything the pad draws, and its state between frames.
export class Visualizer {
    constructor(random = Math.random) {
        this.factors = Array.from({ length: RING_COUNT }, () => 0.4 + random());
        this.centres = Array.from({ length: RING_COUNT }, () => ({ x: CENTRE, y: CENTRE }));
        this.waves = [];
        for (let i = 1; i < RING_COUNT - 1; i++) this.waves[i] = new WaveRing(drawnRadius(i), this.factors[i]);
        this.t = 0;
        this.k = 0;
        this.knob = { x: CENTRE, y: CENTRE };
    }

    // Each ring leans towards the target, no further than its own largest offset.
    moveCentresTowards(x, y) {
        const dx = x - CENTRE;
        const dy = y - CENTRE;
        const distance = Math.hypot(dx, dy);
        const angle = Math.atan2(dy, dx);
        for (let i = 0; i < RING_COUNT; i++) {
            const reach = Math.min(distance, largestOffset(i));
            this.centres[i].x = CENTRE + Math.cos(angle) * reach;
            this.centres[i].y = CENTRE + Math.sin(angle) * reach;
        }
    }

    drawFrame(ctx, noiseTab, powerOn) {
        ctx.clearRect(0, 0, CANVAS_SIZE, CANVAS_SIZE);

        for (let i = 0; i < RING_COUNT; i++) {
            const centre = this.centres[i];
            const colour = ringColour(i, noiseTab, powerOn);
            ctx.beginPath();
            if (i === 0) {
                ctx.arc(centre.x, centre.y, KNOB_RADIUS, 0, 2 * Math.PI);
                ctx.strokeStyle = 'white';
                ctx.lineWidth = 0.5;
            } else if (i === RING_COUNT - 1) {
                // No shadow setting of its own: it keeps ring 13's glow.
                ctx.arc(centre.x, centre.y, drawnRadius(i), 0, 2 * Math.PI);
                ctx.strokeStyle = colour;
                ctx.lineWidth = 2;
            } else {
                this.traceWave(ctx, i, centre);
                ctx.strokeStyle = colour;
                ctx.lineWidth = 2;
                ctx.shadowColor = powerOn ? colour : 'transparent';
                ctx.shadowBlur = powerOn ? GLOW_BLUR : 0;
            }
            ctx.stroke();
        }

        const knobColour = powerOn ? 'white' : GREY;
        ctx.shadowColor = 'transparent';
        ctx.shadowBlur = 0;
        ctx.beginPath();
        ctx.arc(this.knob.x, this.knob.y, KNOB_RADIUS, 0, 2 * Math.PI);
        ctx.fillStyle = knobColour;
        ctx.fill();

        const inner = this.centres[0];
        const dx = inner.x - this.knob.x;
        const dy = inner.y - this.knob.y;
        const distance = Math.hypot(dx, dy);
        if (distance > 0) {
            const ux = dx / distance;
            const uy = dy / distance;
            ctx.beginPath();
            ctx.moveTo(this.knob.x + KNOB_RADIUS * ux, this.knob.y + KNOB_RADIUS * uy);
            ctx.lineTo(inner.x - KNOB_RADIUS * ux, inner.y - KNOB_RADIUS * uy);
            ctx.strokeStyle = knobColour;
            ctx.lineWidth = 0.5;
            ctx.stroke();
        }

        this.t += PHASE_STEP;
    }

    traceWave(ctx, i, centre) {
        const wave = this.waves[i];
        const displacement = wave.update(this.t, this.k);
        const radius = wave.radius;
        ctx.moveTo(centre.x + (radius + displacement[0]) * COS[0], centre.y + (radius + displacement[0]) * SIN[0]);
        for (let n = 1; n < POINT_COUNT; n++) {
            const r = radius + displacement[n];
            ctx.lineTo(centre.x + r * COS[n], centre.y + r * SIN[n]);
        }
        ctx.closePath();
    }
}
