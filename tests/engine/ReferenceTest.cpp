// 48 kHz is the rate every time constant and coupling of the engine is expressed against: whatever
// is rewritten to make the drum sound the same at other rates must leave 48 kHz exactly as it was.
// Each case below plays a short phrase on one drum and compares a fingerprint of every written bit
// with the one taken from the engine before its constants were made rate-independent.
//
// The phrases hold the hand off the head (damping 0): a resting hand now also damps the air boom,
// which is meant to change the sound, so it is kept out of this comparison.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

using namespace korvend;
using namespace korvend::test;

namespace
{
// FNV-1a over the bits of every left and right sample.
struct Fingerprint
{
    std::uint64_t h = 1469598103934665603ull;
    void add(const std::vector<float>& v)
    {
        for (float x : v)
        {
            std::uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            for (int k = 0; k < 4; ++k)
            {
                h ^= (bits >> (8 * k)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    }
};

struct Phrase
{
    const char* name;
    Config cfg;
    std::function<void(Engine&, Fingerprint&)> play;
    std::uint64_t expected;
    double tension = 0.0; // set before the drum is configured
};

void run(Engine& e, Fingerprint& f, int n)
{
    const Stereo s = render(e, n, 128);
    f.add(s.left);
    f.add(s.right);
}

const std::vector<Phrase>& phrases()
{
    static const std::vector<Phrase> list = {
        {"default drum: hits, a soft hit, a dead stroke", Config{},
         [](Engine& e, Fingerprint& f)
         {
             e.trigger("hit", 1.0, NaN);
             run(e, f, 24000);
             e.trigger("hit", 0.3, NaN);
             run(e, f, 24000);
             e.trigger("dead", 0.8, NaN);
             run(e, f, 24000);
         },
         0x2f77c3227d0a04e5ull},
        {"great drum with snare and a held choke", drum("great", "cowhide", "stick", 36.0),
         [](Engine& e, Fingerprint& f)
         {
             e.setParam("snare", 0.6);
             e.trigger("hit", 0.9, NaN);
             run(e, f, 28800);
             e.trigger("choke", 1.0, NaN);
             run(e, f, 14400);
             e.release("choke");
             e.trigger("edge", 0.7, NaN);
             run(e, f, 24000);
         },
         0x9e8da9daefc8c40full},
        {"war drum: rim, flam, edge", drum("war", "goat", "stick", 22.0),
         [](Engine& e, Fingerprint& f)
         {
             e.setParam("pos", 0.3);
             e.trigger("rim", 1.0, NaN);
             run(e, f, 12000);
             e.trigger("flam", 0.8, NaN);
             run(e, f, 12000);
             e.trigger("edge", 0.6, NaN);
             run(e, f, 24000);
         },
         0x776ebcfe815e42adull},
        {"frame drum with hand noise and snare", drum("frame", "goat", "hand", 16.0),
         [](Engine& e, Fingerprint& f)
         {
             e.setParam("snare", 0.45);
             e.trigger("hit", 1.0, NaN);
             run(e, f, 12000);
             e.trigger("centre", 0.5, NaN);
             run(e, f, 24000);
         },
         0x7d9214150139eff0ull, 2.0},
        {"hair-skinned great drum: a roll of fists", drum("great", "hair", "fist", 40.0),
         [](Engine& e, Fingerprint& f)
         {
             e.trigger("roll", 0.8, NaN);
             run(e, f, 24000);
             e.release("roll");
             run(e, f, 24000);
         },
         0x3633bed3e2bbd1faull},
        {"small war drum: bright, partly choked", drum("war", "calf", "rawhide", 14.0),
         [](Engine& e, Fingerprint& f)
         {
             e.setParam("air", 0.6);
             e.setParam("snare", 0.5);
             e.trigger("hit", 1.0, NaN);
             run(e, f, 9600);
             e.setParam("choke", 0.5);
             run(e, f, 9600);
             e.setParam("choke", 0.0);
             e.trigger("off", 0.9, NaN);
             run(e, f, 24000);
         },
         0x7f01e97c1d0320a0ull, 3.0},
        {"large synthetic frame drum, felt", drum("frame", "synthetic", "felt", 48.0),
         [](Engine& e, Fingerprint& f)
         {
             e.trigger("hit", 0.7, NaN);
             run(e, f, 48000);
         },
         0x52d1cbcf7826e046ull},
    };
    return list;
}
} // namespace

TEST(Reference, OutputAt48kIsUnchangedBitForBit)
{
    // Both builds of the render loop, which agree bit for bit.
    for (SimdPath path : {SimdPath::BASELINE, SimdPath::AUTO})
        for (const Phrase& p : phrases())
        {
            SCOPED_TRACE(p.name);
            setSimdPath(path);
            Engine e(48000.0);
            if (p.tension != 0.0) e.setParam("tension", p.tension);
            e.configure(p.cfg);
            e.setParam("damp", 0.0);
            Fingerprint f;
            p.play(e, f);
            EXPECT_EQ(f.h, p.expected) << std::hex << "fingerprint 0x" << f.h;
        }
    setSimdPath(SimdPath::AUTO);
}
