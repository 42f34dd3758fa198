#pragma once
// One segment of the render loop: a few samples over which nothing is struck, scheduled or
// retuned, so that each part of the drum can run them one after another with its state in
// registers. The loop fills in the beater's force and the damping of the head per sample; each
// part writes what it sounds per sample.

namespace korvend
{

// Which build of the render loop a part runs in. The baseline build (any x86-64, SSE2) renders
// segments of one sample; the wide build (AVX2) segments of up to SEGMENT_MAX samples, running a
// few groups of lanes side by side over each.
enum class Build
{
    BASELINE,
    AVX2,
};

inline constexpr int SEGMENT_MAX = 32;

struct Segment
{
    int length = 0;
    bool forced = false; // some force is not 0
    bool damped = false; // some damping is not 1

    double force[SEGMENT_MAX];   // the beater's force on the head
    double damping[SEGMENT_MAX]; // factor on the head's and the air's swing per sample (1: none)
    // The same split by its causes, for the membrane's modes, which a resting beater damps each by
    // its own shape: the choke's factor (the whole head alike), and 1 while the beater rests on
    // the head (0 otherwise).
    double choke[SEGMENT_MAX];
    double resting[SEGMENT_MAX];

    double nearHead[SEGMENT_MAX]; // the struck head's modes
    double nearSide[SEGMENT_MAX]; // the same as the side microphone hears them (left minus right)
    double farHead[SEGMENT_MAX];  // the far head, driven through the air inside (0 on one head)
    double airDrive[SEGMENT_MAX]; // the volume-changing modes, pumping the air cavity
    double upperBand[SEGMENT_MAX];
    double clatter[SEGMENT_MAX];
    double boom[SEGMENT_MAX];
    double shell[SEGMENT_MAX];
};

} // namespace korvend
