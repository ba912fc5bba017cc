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
// accumulated step by step as referenceDisplacement walks them, so that the points match exactly.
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

// A rasteriser's cost for a stroked path grows with its number of segments far more than with
// the pixels it covers, and neighbouring points of a wave path lie as little as a fifth of a unit
// apart. So each path is drawn through the fewest of its points that keep every one of them within
// PATH_TOLERANCE of the line drawn: a fiftieth of a canvas pixel, finer than the rasteriser's own
// sampling of an edge.
export const PATH_TOLERANCE = 0.02;

// Copies to `out` the points of the open polyline `points` (count points, x then y) that must
// stay so that every point left out lies within `tolerance` of the segment that replaces it.
// The first and the last point always stay. Returns the number of points kept.
export function simplifyPolyline(points, count, tolerance, out) {
    const limit = tolerance * tolerance;
    out[0] = points[0];
    out[1] = points[1];
    let kept = 1;
    let anchor = 0;
    for (let end = 2; end < count; end++) {
        if (!chordCovers(points, anchor, end, limit)) {
            anchor = end - 1;
            out[2 * kept] = points[2 * anchor];
            out[2 * kept + 1] = points[2 * anchor + 1];
            kept++;
        }
    }
    if (count > 1) {
        out[2 * kept] = points[2 * count - 2];
        out[2 * kept + 1] = points[2 * count - 1];
        kept++;
    }
    return kept;
}

// Whether every point strictly between `from` and `to` lies within the tolerance (squared:
// `limit`) of the segment from one to the other.
function chordCovers(points, from, to, limit) {
    const ax = points[2 * from];
    const ay = points[2 * from + 1];
    const ex = points[2 * to] - ax;
    const ey = points[2 * to + 1] - ay;
    const length2 = ex * ex + ey * ey;
    for (let n = from + 1; n < to; n++) {
        const px = points[2 * n] - ax;
        const py = points[2 * n + 1] - ay;
        const along = px * ex + py * ey;
        if (along < 0 || along > length2) return false;
        const across = px * ey - py * ex;
        if (across * across > limit * length2) return false;
    }
    return true;
}

// The glow under the wave rings. A shadow blur on every ring is the dearest thing the pad could
// draw in a software rasteriser, so the rings are stroked once more, at a quarter of the
// resolution, into a small layer that is blurred once and laid scaled up under the sharp strokes.
// The blur is Gaussian with half the shadow blur as its deviation, as a canvas shadow's is,
// scaled with the layer; the glows of neighbouring rings add up where they meet, as shadows do.
export const GLOW_SCALE = 0.25;
// The glow's own paths may stray further: half a unit is a twentieth of the blur's deviation.
export const GLOW_PATH_TOLERANCE = 0.5;

export function glowLayerSize(scale = GLOW_SCALE) {
    return Math.ceil(CANVAS_SIZE * scale);
}

export function glowFilter(scale = GLOW_SCALE) {
    return `blur(${(GLOW_BLUR / 2) * scale}px)`;
}

export class GlowLayer {
    // createCanvas(width, height) gives a canvas (or a stand-in) with getContext('2d').
    constructor(createCanvas, scale = GLOW_SCALE) {
        this.size = glowLayerSize(scale);
        this.strokes = createCanvas(this.size, this.size);
        this.blurred = createCanvas(this.size, this.size);
        this.scale = scale;
        this.filter = glowFilter(scale);
        this.context = this.strokes.getContext('2d');
        this.blurredContext = this.blurred.getContext('2d');
    }

    // Clears the layer; then draw on `context` in canvas units. The state is set every frame,
    // as a lost and restored context comes back without it.
    clear() {
        this.context.setTransform(this.scale, 0, 0, this.scale, 0, 0);
        this.context.lineWidth = 2;
        this.context.clearRect(0, 0, CANVAS_SIZE, CANVAS_SIZE);
    }

    // Blurs what was drawn and lays it over the whole target canvas.
    drawOnto(target) {
        this.blurredContext.clearRect(0, 0, this.size, this.size);
        this.blurredContext.filter = this.filter;
        this.blurredContext.drawImage(this.strokes, 0, 0);
        target.drawImage(this.blurred, 0, 0, CANVAS_SIZE, CANVAS_SIZE);
    }
}

function tracePolygon(ctx, points, count) {
    ctx.moveTo(points[0], points[1]);
    for (let n = 2; n < 2 * count; n += 2) ctx.lineTo(points[n], points[n + 1]);
    ctx.closePath();
}

// Everything the pad draws, and its state between frames.
export class Visualizer {
    constructor(random = Math.random) {
        this.factors = Array.from({ length: RING_COUNT }, () => 0.4 + random());
        this.centres = Array.from({ length: RING_COUNT }, () => ({ x: CENTRE, y: CENTRE }));
        this.waves = [];
        for (let i = 1; i < RING_COUNT - 1; i++) this.waves[i] = new WaveRing(drawnRadius(i), this.factors[i]);
        // Per frame: each wave path's points (x then y), then the ones drawn, traced twice
        // (glow and stroke) from the same buffers.
        this.points = new Float64Array(2 * POINT_COUNT);
        this.paths = this.waves.map(() => new Float32Array(2 * POINT_COUNT));
        this.pathLengths = new Int32Array(RING_COUNT);
        this.glowPaths = this.waves.map(() => new Float32Array(2 * POINT_COUNT));
        this.glowPathLengths = new Int32Array(RING_COUNT);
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

    // glow: a GlowLayer, used while the power is on.
    drawFrame(ctx, noiseTab, powerOn, glow) {
        for (let i = 1; i < RING_COUNT - 1; i++) this.placeWavePath(i);

        ctx.clearRect(0, 0, CANVAS_SIZE, CANVAS_SIZE);
        ctx.lineWidth = 0.5;
        ctx.strokeStyle = 'white';
        ctx.beginPath();
        this.traceCircle(ctx, 0);
        ctx.stroke();

        if (powerOn) {
            glow.clear();
            const layer = glow.context;
            for (let i = 1; i < RING_COUNT; i++) {
                // The outer ring has no glow of its own: it carries the last wave ring's colour.
                layer.strokeStyle = ringColour(Math.min(i, RING_COUNT - 2), noiseTab, true);
                layer.beginPath();
                if (i < RING_COUNT - 1) {
                    this.glowPathLengths[i] = simplifyPolyline(this.paths[i], this.pathLengths[i], GLOW_PATH_TOLERANCE, this.glowPaths[i]);
                    tracePolygon(layer, this.glowPaths[i], this.glowPathLengths[i]);
                } else {
                    this.traceCircle(layer, i);
                }
                layer.stroke();
            }
            glow.drawOnto(ctx);
        }

        ctx.lineWidth = 2;
        for (let i = 1; i < RING_COUNT; i++) {
            ctx.strokeStyle = ringColour(i, noiseTab, powerOn);
            ctx.beginPath();
            this.traceRing(ctx, i);
            ctx.stroke();
        }

        const knobColour = powerOn ? 'white' : GREY;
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

    // All 629 points of wave ring i at the current phase, then the ones to draw.
    placeWavePath(i) {
        const displacement = this.waves[i].update(this.t, this.k);
        const radius = this.waves[i].radius;
        const { x, y } = this.centres[i];
        const points = this.points;
        for (let n = 0; n < POINT_COUNT; n++) {
            const r = radius + displacement[n];
            points[2 * n] = x + r * COS[n];
            points[2 * n + 1] = y + r * SIN[n];
        }
        this.pathLengths[i] = simplifyPolyline(points, POINT_COUNT, PATH_TOLERANCE, this.paths[i]);
    }

    // Adds ring i (1 to 14) to the path under way; a wave path closes back to its first point.
    traceRing(ctx, i) {
        if (i === RING_COUNT - 1) {
            this.traceCircle(ctx, i);
            return;
        }
        tracePolygon(ctx, this.paths[i], this.pathLengths[i]);
    }

    traceCircle(ctx, i) {
        const centre = this.centres[i];
        const radius = drawnRadius(i);
        ctx.arc(centre.x, centre.y, radius, 0, 2 * Math.PI);
    }
}
