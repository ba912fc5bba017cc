/*
 * Each id is an inline variable, so every translation unit shares one String object at one
 * address; the erosion processor keeps pointers to these objects rather than copies.
 */
#pragma once

#include <juce_core/juce_core.h>

// Program-wide identifier strings: processor kinds, subtypes and parameter ids. Texts are
// compared with exact, case-sensitive equality everywhere.

// Kinds
inline const juce::String MIDI_EFFECT { "MIDI_EFFECT" };
// The erosion processor passes AUDIO_EFFECT as its kind and BREVANTO_TESSALINE as its subtype.
inline const juce::String AUDIO_EFFECT { "AUDIO_EFFECT" };
inline const juce::String INSTRUMENT { "INSTRUMENT" };

// Subtypes
inline const juce::String MIDI_PLAYER { "MIDI_PLAYER" };
inline const juce::String REVERB { "REVERB" };
inline const juce::String BREVANTO_TESSALINE { "BREVANTO_TESSALINE" };
inline const juce::String AUDIO_PLUGIN { "AUDIO_PLUGIN" };

// Reverb parameters
inline const juce::String REVERB_Room_Size { "REVERB_Room_Size" };
inline const juce::String REVERB_Damping { "REVERB_Damping" };
inline const juce::String REVERB_Wet { "REVERB_Wet" };
inline const juce::String REVERB_Dry { "REVERB_Dry" };
inline const juce::String REVERB_Width { "REVERB_Width" };
inline const juce::String REVERB_FreezeMode { "REVERB_FreezeMode" };

// Erosion parameters
inline const juce::String NoiseFrequency { "NoiseFrequency" };
inline const juce::String NoiseShape { "NoiseShape" };
inline const juce::String NoiseAmount { "NoiseAmount" };
inline const juce::String ToneFrequency { "ToneFrequency" };
inline const juce::String ToneShape { "ToneShape" };
inline const juce::String ToneAmount { "ToneAmount" };
inline const juce::String UseStereoNoise { "UseStereoNoise" };
inline const juce::String Power { "Power" };

// MIDI player parameters
inline const juce::String MIDIPLAYER_Tempo { "MIDIPLAYER_Tempo" };
inline const juce::String MIDIPLAYER_End_Time { "MIDIPLAYER_End_Time" };
