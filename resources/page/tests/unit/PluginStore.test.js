import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { PluginStore, KEY1 } from '../../src/lib/PluginStore.js';

let store;
let sent;

beforeEach(() => {
    store = new PluginStore();
    sent = [];
    globalThis.sendJUCEMessage = (text) => sent.push(text);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
    delete globalThis.sendJUCEMessage;
    vi.restoreAllMocks();
});

const parameterMessage = (id, value) => JSON.stringify({ onParameterChanged: { uniqueID: 'x', parameters: [{ id, value }] } });

const engineState = (parameters) =>
    JSON.stringify([{ processors: [{ type: 'AUDIO_EFFECT', subtype: 'BREVANTO_TESSALINE', uniqueID: KEY1, parameters }] }]);

describe('mappings', () => {
    it('puts the default frequency and shape in the middle of the controls', () => {
        expect(store.normalizeLog(0.5, 0, 1, 300, 18000)).toBeCloseTo(Math.sqrt(300 * 18000), 9);
        expect(store.inverseNormalizeLog(2323, 0, 1, 300, 18000)).toBeCloseTo(0.49992, 5);
        expect(store.normalize(0.5, 0, 1, 0.1, 2.5)).toBeCloseTo(1.3, 12);
    });

    it('reaches the ends of both ranges and does not clamp', () => {
        expect(store.normalizeLog(0, 0, 1, 300, 18000)).toBeCloseTo(300, 9);
        expect(store.normalizeLog(1, 0, 1, 300, 18000)).toBeCloseTo(18000, 7);
        expect(store.inverseNormalize(0, 0, 1, 0.1, 2.5)).toBeCloseTo(-0.1 / 2.4, 12);
        expect(store.normalize(2, 0, 1, 0.1, 2.5)).toBeCloseTo(4.9, 12);
    });

    it.each([0, 0.1, 0.37, 0.5, 0.93, 1])('inverts each mapping at %f', (v) => {
        expect(store.inverseNormalizeLog(store.normalizeLog(v, 0, 1, 300, 18000), 0, 1, 300, 18000)).toBeCloseTo(v, 12);
        expect(store.inverseNormalize(store.normalize(v, 0, 1, 0.1, 2.5), 0, 1, 0.1, 2.5)).toBeCloseTo(v, 12);
    });
});

describe('processParameterChange', () => {
    it.each([
        ['NoiseFrequency', 1234.5, 'noiseFrequency', 1234.5],
        ['ToneFrequency', 18000, 'toneFrequency', 18000],
        ['NoiseShape', 1.299999952316284, 'noiseShape', 1.299999952316284],
        ['ToneShape', 2.5, 'toneShape', 2.5],
        ['NoiseAmount', 50, 'noiseAmount', 25],
        ['ToneAmount', 199, 'toneAmount', 99.5],
        ['UseStereoNoise', 1, 'useStereoNoise', true],
        ['UseStereoNoise', 0.5, 'useStereoNoise', true],
        ['Power', 0, 'power', false],
    ])('%s %f sets %s to %s', (id, value, name, expected) => {
        store.processParameterChange({ id, value });
        expect(get(store[name])).toBe(expected);
    });

    it('reads only the number 0 as off', () => {
        store.processParameterChange({ id: 'UseStereoNoise', value: 1 });
        store.processParameterChange({ id: 'UseStereoNoise', value: 0.0 });
        expect(get(store.useStereoNoise)).toBe(false);
        store.processParameterChange({ id: 'Power', value: '0' });
        expect(get(store.power)).toBe(true);
    });

    it('ignores ids of other processors', () => {
        const before = snapshot(store);
        store.processParameterChange({ id: 'REVERB_Wet', value: 0.7 });
        store.processParameterChange({ id: 'noiseamount', value: 10 });
        expect(snapshot(store)).toEqual(before);
    });
});

function snapshot(s) {
    const names = ['width', 'isNoiseEnabled', 'noiseFrequency', 'toneFrequency', 'noiseShape', 'toneShape',
        'noiseAmount', 'toneAmount', 'useStereoNoise', 'power'];
    return Object.fromEntries(names.map((name) => [name, get(s[name])]));
}

describe('receiveJUCEMessage', () => {
    const fullState = (windowWidth) => JSON.stringify({
        audioEngineState: engineState([
            { id: 'NoiseFrequency', min: 300, max: 18000, value: 2323.0 },
            { id: 'ToneFrequency', min: 300, max: 18000, value: 440.0 },
            { id: 'NoiseShape', min: 0.1, max: 2.5, value: 1.299999952316284 },
            { id: 'ToneShape', min: 0.1, max: 2.5, value: 2.0 },
            { id: 'NoiseAmount', min: 0, max: 200, value: 50.0 },
            { id: 'ToneAmount', min: 0, max: 200, value: 120.0 },
            { id: 'UseStereoNoise', min: 0, max: 1, value: 1.0 },
            { id: 'Power', min: 0, max: 1, value: 0.0 },
        ]),
        windowWidth,
        windowHeight: 636.0,
    });

    const expectFullStateApplied = () => {
        expect(snapshot(store)).toEqual({
            width: 690, isNoiseEnabled: true, noiseFrequency: 2323, toneFrequency: 440,
            noiseShape: 1.299999952316284, toneShape: 2, noiseAmount: 25, toneAmount: 60,
            useStereoNoise: true, power: false,
        });
    };

    it('applies a plain state text and logs it', () => {
        store.receiveJUCEMessage(fullState(690.0));
        expectFullStateApplied();
        expect(console.log).toHaveBeenCalledWith('JUCE Data Received: ', JSON.stringify(JSON.parse(fullState(690))));
        expect(console.error).not.toHaveBeenCalled();
    });

    it('applies a percent-encoded state text after the second decoding', () => {
        // Escaped quotes and blanks inside the engine state: the first parse still succeeds,
        // only the decoded text carries the parameters.
        const encoded = fullState(690).replace(/\\"/g, '%5C%22').replace(/ /g, '%20');
        expect(encoded).toContain('%5C%22processors%5C%22');
        store.receiveJUCEMessage(encoded);
        expectFullStateApplied();
    });

    it('keeps the first parse when the second decoding fails', () => {
        store.receiveJUCEMessage(JSON.stringify({ windowWidth: 920, note: '100%' }));
        expect(get(store.width)).toBe(920);
        expect(console.error).toHaveBeenCalledWith('Error in getDownloadedFiles:', expect.any(URIError));
    });

    it('applies the window width before the parameters of the same message', () => {
        const order = [];
        store.width.subscribe((w) => order.push(['width', w]));
        store.noiseAmount.subscribe((a) => order.push(['noiseAmount', a]));
        order.length = 0;
        store.receiveJUCEMessage(fullState(690));
        expect(order).toEqual([['width', 690], ['noiseAmount', 25]]);
    });

    it.each([
        ['missing', {}],
        ['zero', { windowWidth: 0 }],
        ['negative', { windowWidth: -460 }],
    ])('ignores a %s window width', (_, extra) => {
        store.receiveJUCEMessage(JSON.stringify({ ...extra, windowHeight: 848 }));
        expect(get(store.width)).toBe(0);
    });

    it('takes any positive width, and notifies only when it changes', () => {
        const seen = [];
        store.width.subscribe((w) => seen.push(w));
        store.receiveJUCEMessage(JSON.stringify({ windowWidth: 500 }));
        store.receiveJUCEMessage(JSON.stringify({ windowWidth: 500 }));
        expect(seen).toEqual([0, 500]);
    });

    it('applies parameter messages in array order without looking at uniqueID', () => {
        store.receiveJUCEMessage(JSON.stringify({ onParameterChanged: { uniqueID: 'someone-else', parameters: [
            { id: 'ToneAmount', value: 10 }, { id: 'ToneAmount', value: 30 }, { id: 'REVERB_Wet', value: 1 },
        ] } }));
        expect(get(store.toneAmount)).toBe(15);
    });

    it('lets the later processor win and ignores other processors\' ids', () => {
        const chains = [
            { processors: [{ parameters: [{ id: 'NoiseShape', value: 0.5 }] }] },
            { processors: [{ parameters: [{ id: 'REVERB_Room_Size', value: 0.5 }] }, { parameters: [{ id: 'NoiseShape', value: 2.0 }] }] },
        ];
        store.receiveJUCEMessage(JSON.stringify({ audioEngineState: chains }));
        expect(get(store.noiseShape)).toBe(2);
    });

    it('logs a broken engine state and keeps what the width step did', () => {
        store.receiveJUCEMessage(JSON.stringify({ audioEngineState: '[{"processors": [', windowWidth: 920 }));
        expect(get(store.width)).toBe(920);
        expect(get(store.noiseAmount)).toBe(0);
        expect(console.error).toHaveBeenCalledWith('Error parsing audioEngineState:', expect.any(SyntaxError));
    });

    it('throws on a text that is not JSON and changes nothing', () => {
        const before = snapshot(store);
        expect(() => store.receiveJUCEMessage('receiveJUCEMessage(')).toThrow(SyntaxError);
        expect(snapshot(store)).toEqual(before);
    });

    it('stops at a parameter message without parameters, keeping what came before', () => {
        expect(() => store.receiveJUCEMessage(JSON.stringify({ windowWidth: 460, onParameterChanged: { uniqueID: KEY1 } }))).toThrow(TypeError);
        expect(get(store.width)).toBe(460);
    });

    it('reads a single parameter message', () => {
        store.receiveJUCEMessage(parameterMessage('NoiseShape', 1.299999952316284));
        expect(get(store.noiseShape)).toBe(1.299999952316284);
    });
});

describe('senders', () => {
    it.each([
        ['sendNoiseFrequencyToJUCE', 'NoiseFrequency', 1000, 'noiseFrequency', 1000],
        ['sendToneFrequencyToJUCE', 'ToneFrequency', 18000, 'toneFrequency', 18000],
        ['sendNoiseShapeToJUCE', 'NoiseShape', 1.3, 'noiseShape', 1.3],
        ['sendToneShapeToJUCE', 'ToneShape', 0.1, 'toneShape', 0.1],
        ['sendNoiseAmountToJUCE', 'NoiseAmount', 76, 'noiseAmount', 38],
        ['sendToneAmountToJUCE', 'ToneAmount', 200, 'toneAmount', 100],
    ])('%s sends %s in the compact form and sets %s', (method, id, value, name, expected) => {
        store[method](value);
        expect(sent).toEqual([`{"onParameterChanged":{"uniqueID":"19c82h2oc","parameters":[{"id":"${id}","value":${value}}]}}`]);
        expect(get(store[name])).toBe(expected);
    });

    it.each([
        ['sendUseStereoNoiseToJUCE', 'UseStereoNoise', 'useStereoNoise'],
        ['sendPowerToJUCE', 'Power', 'power'],
    ])('%s sends %s and leaves the store alone', (method, id, name) => {
        const before = get(store[name]);
        store[method](0);
        expect(sent).toEqual([`{"onParameterChanged":{"uniqueID":"19c82h2oc","parameters":[{"id":"${id}","value":0}]}}`]);
        expect(get(store[name])).toBe(before);
    });

    it('sends the state request and the screen size', () => {
        store.getStateInfo();
        store.sendScreenSizeToJUCE(690, 636);
        expect(sent).toEqual(['{"getStateInfo":{}}', '{"screenSize":{"width":690,"height":636}}']);
    });
});
