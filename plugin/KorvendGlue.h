#pragma once
// What the generic processor needs to know about this instrument: how a drum configuration is
// read from JSON, how MIDI plays the drum, and how a drum's loudness is measured.

#include "DisplayState.h"
#include "Messages.h"

#include <Calibration.h>
#include <Config.h>
#include <Engine.h>
#include <Membrane.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>

class KorvendGlue
{
  public:
    using Engine = korvend::Engine;
    using Config = korvend::Config;

    static constexpr const char* NAME = "Korvend Drums";

    // The sound of a fresh instance: the default great drum, its crack raised a little, a quarter
    // of the room.
    static constexpr const char* DEFAULT_SNAPSHOT =
        R"({"cfg":{"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36},"params":{"crack":0.6,"room":0.25}})";

    // Builds a configuration from the "cfg" object of a snapshot, a page message or a calibration
    // request. Names are kept as given (an unknown one sounds as the first table row); the size is
    // not checked here, the engine replaces an unusable one with its default.
    static Config parseConfig(const juce::var& cfg)
    {
        Config c;
        const auto readName = [&cfg](const char* key, std::string& field)
        {
            const juce::var v = cfg.getProperty(juce::Identifier(key), juce::var());
            if (v.isString()) field = v.toString().toStdString();
        };
        readName("body", c.body);
        readName("skin", c.skin);
        readName("surface", c.surface);
        readName("beater", c.beater);
        c.size = hv::number(cfg.getProperty("size", juce::var()), 36.0);
        return c;
    }

    // Copies what the page draws out of the engine (on the thread that plays it): the frame
    // always, the layout when the engine's version differs from `pageVersion`. `d` keeps its
    // capacity from copy to copy, so this allocates nothing once the vectors have grown.
    template <typename E> static void copyDisplay(const E& e, hv::DisplayState& d, int pageVersion)
    {
        const korvend::DrumView drum = e.view();
        const std::span<const double> freqs = drum.modeFrequencies(), energies = drum.modeEnergies();
        d.version = drum.layoutVersion();
        d.n = drum.modeCount();
        const std::size_t count = static_cast<std::size_t>(std::max(0, d.n));
        d.layout = d.version != pageVersion;
        if (d.layout)
        {
            d.freqs.assign(freqs.begin(), freqs.begin() + static_cast<std::ptrdiff_t>(std::min(count, freqs.size())));
            d.floor = false; // only the membrane model here
            d.modes.clear();
            for (const auto& mode : drum.modeShapes()) d.modes.push_back({mode.m, mode.n, mode.j});
        }
        d.energies.assign(energies.begin(),
                          energies.begin() + static_cast<std::ptrdiff_t>(std::min(count, energies.size())));
        d.glide = drum.glide();
        d.hits = drum.strikes();
        d.pos = drum.strikePosition();
        d.boom = drum.boom();
        d.choke = drum.choke();
    }

    // The sound parameters by name, in the engine's order ("calib" among them), and the ones the
    // MIDI map moves on a control the page shows.
    static constexpr int PARAMETER_COUNT = korvend::Params::COUNT;
    static const char* parameterName(int index) { return korvend::PARAM_NAMES[index]; }
    static constexpr std::array<const char*, 1> MIRRORED = {"pos"};

    // What a calibration may give: the engine's range.
    static constexpr double MIN_CALIB = korvend::CALIBRATION_MIN_GAIN, MAX_CALIB = korvend::CALIBRATION_MAX_GAIN;
    // The drum is measured with the sound it has when it is built (its preset's or its session's
    // levels, crack, damping...), read from the drum just built, before it is handed over. A slider
    // moved afterwards changes the sound against that calibration: turned up, it is louder.
    using Voicing = korvend::Params;
    static Voicing voicingOf(const Engine& engine) { return engine.view().params(); }
    static double calibrationGain(const Config& cfg, const Voicing& voicing, double sampleRate)
    {
        return korvend::calibrationGain(cfg, voicing, sampleRate);
    }

    // Which stroke each pitch class plays, the same in every octave. The black keys hold: the two
    // rolls and the two chokes last as long as the key is down.
    static constexpr std::array<const char*, 12> PC = {
        "hit", "roll", "centre", "choke", "off", "edge", "flam", "rim", "roll", "dead", "choke", "flam",
    };

    // Applies one MIDI message to the engine (or what stands for it: anything with its trigger,
    // release and setParam). `mirror(name, value)` is called for every change the page shows as a
    // control. The channel is ignored: a drum kit on channel 10 plays the same.
    template <typename E, typename Fn> void midi(E& engine, const juce::MidiMessage& message, Fn mirror)
    {
        const juce::uint8* raw = message.getRawData();
        const int len = message.getRawDataSize();
        if (len < 1) return;
        const int s = raw[0];
        const int d1 = len > 1 ? (raw[1] & 0x7F) : 0;
        const int d2 = len > 2 ? (raw[2] & 0x7F) : 0;
        const double noPos = std::numeric_limits<double>::quiet_NaN();
        const int type = s & 0xF0;

        if (type == 0x90 && d2 != 0)
        {
            const char* kind = PC[static_cast<std::size_t>(d1 % 12)];
            engine.trigger(kind, d2 / 127.0, noPos);
            if (isHeld(kind)) heldNotes[static_cast<std::size_t>(d1)] = kind;
        }
        else if (type == 0x80 || type == 0x90)
        {
            std::string& held = heldNotes[static_cast<std::size_t>(d1)];
            if (!held.empty())
            {
                engine.release(held);
                held.clear();
            }
        }
        else if (type == 0xE0)
        {
            const int v = d2 * 128 + d1;
            engine.setParam(korvend::ParamId::BEND, (v - 8192) / 8192.0 * 2.0);
        }
        else if (type == 0xD0)
        {
            engine.setParam(korvend::ParamId::PRESS, d1 / 127.0 * 0.8);
        }
        else if (type == 0xB0)
        {
            if (d1 == 120 || d1 == 123) // all sound off, all notes off
            {
                engine.release("roll");
                engine.release("choke");
            }
            else if (d1 == 1) // modulation wheel: strike position, centre to near the rim
            {
                const double p = d2 / 127.0 * 0.95;
                engine.setParam(korvend::ParamId::POS, p);
                mirror("pos", p);
            }
            else if (d1 == 64) // sustain pedal: a hand resting on the head
            {
                if (d2 >= 64)
                    engine.trigger("choke", 1.0, noPos);
                else
                    engine.release("choke");
            }
        }
    }

    // Forget every held note without releasing anything (the engine they started is gone).
    void forgetHeldNotes()
    {
        for (auto& h : heldNotes) h.clear();
    }

    std::array<std::string, 128> heldNotes;

  private:
    static bool isHeld(const char* kind)
    {
        return std::string_view(kind) == "roll" || std::string_view(kind) == "choke";
    }
};
