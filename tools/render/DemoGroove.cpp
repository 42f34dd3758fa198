#include "DemoGroove.h"

#include <array>

namespace korvend::render
{
namespace
{
// One octave of the note map (C2 = 36); every octave plays the same strokes.
enum Note : int
{
    Hit = 36,
    RollA = 37,
    Centre = 38,
    ChokeA = 39,
    Off = 40,
    Edge = 41,
    FlamA = 42,
    Rim = 43,
    RollB = 44,
    Dead = 45,
    ChokeB = 46,
    FlamB = 47,
};

constexpr double kBeat = 60.0 / 100.0; // seconds per beat at 100 beats a minute

// A stroke: where it starts (in beats from the top), its note, velocity and how long the key is
// held (in beats). Held strokes (rolls, chokes) last exactly as long as the key.
struct Stroke
{
    double beat;
    int note;
    int velocity;
    double hold;
};

// Bars 1, 2, 5 and 6; bar 3 is the position sweep and bar 4 the pitch glide, written below.
constexpr std::array<Stroke, 24> kStrokes{{
    // bar 1: the open drum, centre, off-centre and edge
    {0.0, Centre, 112, 0.25},
    {1.0, Hit, 80, 0.25},
    {2.0, Off, 92, 0.25},
    {2.5, Hit, 58, 0.25},
    {3.0, Edge, 88, 0.25},
    // bar 2: rim, dead stroke, a flam, quiet pick-ups
    {4.0, Centre, 110, 0.25},
    {5.0, Rim, 100, 0.25},
    {5.5, Dead, 92, 0.25},
    {6.0, FlamA, 106, 0.25},
    {7.0, Hit, 72, 0.25},
    {7.5, Hit, 60, 0.25},
    // bar 5: a roll held for two beats, then a loud stroke choked by the hand
    {16.0, RollA, 96, 2.0},
    {18.0, Hit, 120, 0.25},
    {18.5, ChokeA, 100, 1.0},
    {19.5, Hit, 84, 0.25},
    // bar 6: the other flam, the other roll and choke keys, and a last stroke left to ring out
    {20.0, FlamB, 110, 0.25},
    {21.0, RollB, 90, 1.5},
    {22.5, Dead, 100, 0.25},
    {22.75, ChokeB, 90, 0.25},
    {23.0, Centre, 127, 0.5},
    // the pick-ups between the sections
    {11.75, Off, 70, 0.25},
    {15.0, Rim, 96, 0.25},
    {15.5, Edge, 80, 0.25},
    {13.0, FlamB, 96, 0.25},
}};

void addNote(juce::MidiMessageSequence& seq, double beat, int note, int velocity, double hold)
{
    seq.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(velocity)), beat * kBeat);
    seq.addEvent(juce::MidiMessage::noteOff(1, note), (beat + hold) * kBeat);
}

void addController(juce::MidiMessageSequence& seq, double beat, int controller, int value)
{
    seq.addEvent(juce::MidiMessage::controllerEvent(1, controller, value), beat * kBeat);
}

void addWheel(juce::MidiMessageSequence& seq, double beat, int value)
{
    seq.addEvent(juce::MidiMessage::pitchWheel(1, value), beat * kBeat);
}
} // namespace

juce::MidiMessageSequence demoGroove()
{
    juce::MidiMessageSequence seq;
    for (const Stroke& s : kStrokes) addNote(seq, s.beat, s.note, s.velocity, s.hold);

    // bar 3: eighth-note hits while the modulation wheel walks the strike point from the centre
    // (0) to near the edge (127 = 0.95 of the radius); the partials change from the round, low
    // centre sound to the thin, ringing edge sound.
    for (int i = 0; i < 8; ++i) addNote(seq, 8.0 + 0.5 * i, Hit, 76 + 2 * i, 0.25);
    for (int i = 0; i <= 32; ++i) addController(seq, 8.0 + 4.0 * i / 32.0, 1, juce::jmin(127, i * 4));
    // back to the drum's usual strike point (0.15 of the radius) before bar 4
    addController(seq, 11.9, 1, 20);

    // bar 4: a hard stroke whose pitch the wheel bends up a whole tone and back while it rings
    addNote(seq, 12.0, Centre, 118, 0.5);
    for (int i = 0; i <= 16; ++i) addWheel(seq, 12.25 + 0.75 * i / 16.0, 8192 + (8191 * i) / 16);
    for (int i = 0; i <= 16; ++i) addWheel(seq, 13.5 + 1.0 * i / 16.0, 16383 - (8191 * i) / 16);
    addWheel(seq, 14.75, 8192);
    addNote(seq, 14.0, Rim, 90, 0.25);

    seq.sort();
    seq.updateMatchedPairs();
    return seq;
}

juce::MidiFile demoGrooveFile()
{
    constexpr int ticksPerBeat = 480;
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(int(kBeat * 1e6)), 0.0);
    for (const auto* e : demoGroove())
    {
        juce::MidiMessage m = e->message;
        m.setTimeStamp(std::round(m.getTimeStamp() / kBeat * ticksPerBeat));
        track.addEvent(m);
    }
    track.addEvent(juce::MidiMessage::endOfTrack(), track.getEndTime());
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerBeat);
    file.addTrack(track);
    return file;
}

} // namespace korvend::render
