import { writable, get } from 'svelte/store';

// The unique id of the erosion processor in the engine document.
export const KEY1 = '19c82h2oc';

export const FREQUENCY_MIN = 300;
export const FREQUENCY_MAX = 18000;
export const SHAPE_MIN = 0.1;
export const SHAPE_MAX = 2.5;

// The page's end of the plug-in bridge: every value the page shows, the mappings between
// control positions and parameter units, and the messages in both directions.
export class PluginStore {
    constructor() {
        this.width = writable(0);
        this.isNoiseEnabled = writable(true);
        this.noiseFrequency = writable(2323);
        this.toneFrequency = writable(2323);
        this.noiseShape = writable(0);
        this.toneShape = writable(0);
        this.noiseAmount = writable(0);
        this.toneAmount = writable(0);
        this.useStereoNoise = writable(false);
        this.power = writable(true);
    }

    normalize(v, inMin, inMax, outMin, outMax) {
        return outMin + ((v - inMin) / (inMax - inMin)) * (outMax - outMin);
    }

    normalizeLog(v, inMin, inMax, outMin, outMax) {
        const logMin = Math.log(outMin);
        const logMax = Math.log(outMax);
        return Math.exp(logMin + ((logMax - logMin) / (inMax - inMin)) * (v - inMin));
    }

    inverseNormalize(v, inMin, inMax, outMin, outMax) {
        return ((v - outMin) * (inMax - inMin)) / (outMax - outMin) + inMin;
    }

    inverseNormalizeLog(v, inMin, inMax, outMin, outMax) {
        const logMin = Math.log(outMin);
        const logMax = Math.log(outMax);
        return ((Math.log(v) - logMin) * (inMax - inMin)) / (logMax - logMin) + inMin;
    }

    processParameterChange(entry) {
        const value = entry.value;
        switch (entry.id) {
            case 'NoiseFrequency': this.noiseFrequency.set(value); break;
            case 'ToneFrequency': this.toneFrequency.set(value); break;
            case 'NoiseShape': this.noiseShape.set(value); break;
            case 'ToneShape': this.toneShape.set(value); break;
            case 'NoiseAmount': this.noiseAmount.set(value / 2); break;
            case 'ToneAmount': this.toneAmount.set(value / 2); break;
            case 'UseStereoNoise': this.useStereoNoise.set(value !== 0); break;
            case 'Power': this.power.set(value !== 0); break;
            default: break;
        }
    }

    receiveJUCEMessage(text) {
        let message = JSON.parse(text);
        console.log('JUCE Data Received: ', JSON.stringify(message));

        // The plug-in's script decodes the text already; a text that is still escaped is
        // decoded here. A literal percent sign makes this fail, and the first parse stands.
        try {
            message = JSON.parse(decodeURIComponent(text));
        } catch (error) {
            console.error('Error in getDownloadedFiles:', error);
        }

        if ('windowWidth' in message && message.windowWidth > 0) {
            this.width.set(message.windowWidth);
        }

        if ('onParameterChanged' in message) {
            for (const entry of message.onParameterChanged.parameters) {
                this.processParameterChange(entry);
            }
        }

        if ('audioEngineState' in message) {
            let chains = message.audioEngineState;
            if (typeof chains === 'string') {
                try {
                    chains = JSON.parse(chains);
                } catch (error) {
                    console.error('Error parsing audioEngineState:', error);
                    chains = [];
                }
            }
            for (const chain of chains) {
                for (const processor of chain.processors) {
                    for (const entry of processor.parameters) {
                        this.processParameterChange(entry);
                    }
                }
            }
        }
    }

    send(message) {
        globalThis.sendJUCEMessage(JSON.stringify(message));
    }

    sendParameter(id, value) {
        this.send({ onParameterChanged: { uniqueID: KEY1, parameters: [{ id, value: parseFloat(value) }] } });
    }

    getStateInfo() {
        this.send({ getStateInfo: {} });
    }

    sendScreenSizeToJUCE(width, height) {
        this.send({ screenSize: { width, height } });
    }

    sendNoiseFrequencyToJUCE(value) {
        this.sendParameter('NoiseFrequency', value);
        this.noiseFrequency.set(value);
    }

    sendToneFrequencyToJUCE(value) {
        this.sendParameter('ToneFrequency', value);
        this.toneFrequency.set(value);
    }

    sendNoiseShapeToJUCE(value) {
        this.sendParameter('NoiseShape', value);
        this.noiseShape.set(value);
    }

    sendToneShapeToJUCE(value) {
        this.sendParameter('ToneShape', value);
        this.toneShape.set(value);
    }

    sendNoiseAmountToJUCE(value) {
        this.sendParameter('NoiseAmount', value);
        this.noiseAmount.set(value / 2);
    }

    sendToneAmountToJUCE(value) {
        this.sendParameter('ToneAmount', value);
        this.toneAmount.set(value / 2);
    }

    sendUseStereoNoiseToJUCE(value) {
        this.sendParameter('UseStereoNoise', value);
    }

    sendPowerToJUCE(value) {
        this.sendParameter('Power', value);
    }

    // The selected set's store for a control: Noise while the Noise tab is active.
    selected(noiseStore, toneStore) {
        return get(this.isNoiseEnabled) ? noiseStore : toneStore;
    }
}

// The page's one instance, created when the script runs, before the root component.
export const pluginStore = new PluginStore();
