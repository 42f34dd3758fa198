// The stone hall in the plug-in: its response (the engine's StoneHall, whose acoustics the engine's
// tests measure), its convolution against a direct sum, its level at every rate, hand-over of a
// new hall, and the room inside the processor.

#include "Fakes.h"

#include <Room.h>
#include <StoneHall.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{

// The hall alone (wet 1, no dry) for `input`, played through Room::mix in the given block sizes.
std::vector<std::vector<float>> hallOf(const std::vector<std::vector<float>>& input, double rate,
                                       double seconds, int prepared, const std::vector<int>& blocks,
                                       bool mono = false)
{
    hv::Room room;
    room.prepare(rate, prepared, seconds, 1.0f);
    const std::size_t n = input[0].size();
    std::vector<std::vector<float>> out = input;
    std::size_t done = 0;
    for (std::size_t b = 0; done < n; ++b)
    {
        const auto len = std::min(n - done, static_cast<std::size_t>(blocks[b % blocks.size()]));
        room.mix(out[0].data() + done, mono ? nullptr : out[1].data() + done, static_cast<int>(len), 1.0f,
                 1.0f);
        done += len;
    }
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        for (std::size_t i = 0; i < n; ++i) out[ch][i] -= input[ch][i];
    return out;
}

} // namespace

TEST(Room, ResponseLengthOnsetAndDeterminism)
{
    struct Case
    {
        double seconds, rate;
    };
    const Case cases[] = {{2.6, 48000}, {0.4, 44100}, {5.0, 96000}, {1.0, 192000}};
    for (const auto& c : cases)
    {
        const auto a = hv::Room::response(c.seconds, c.rate);
        const auto b = hv::Room::response(c.seconds, c.rate);
        const int len = korvend::StoneHall::lengthFor(c.seconds, c.rate);
        ASSERT_EQ(a.getNumChannels(), 2);
        ASSERT_EQ(a.getNumSamples(), len);
        // The tail rings on past the room's length (its mid-band ring time) to fade below -80 dB.
        EXPECT_GT(len, static_cast<int>(1.3 * c.seconds * c.rate));
        const int fadeEnd = static_cast<int>(0.00625 * c.rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(a.getSample(ch, 0), 0.0f);
            EXPECT_EQ(std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                                  sizeof(float) * static_cast<std::size_t>(len)),
                      0);
            // Building up from nothing, dying away to nothing at the end.
            const auto range = [&](int from, int to)
            {
                float m = 0.0f;
                for (int i = from; i < to; ++i) m = std::max(m, std::abs(a.getSample(ch, i)));
                return m;
            };
            EXPECT_LT(range(1, fadeEnd / 10), range(fadeEnd, 2 * fadeEnd)) << c.rate;
            EXPECT_LT(range(len - len / 50, len), 0.01f * range(fadeEnd, fadeEnd + len / 100)) << c.rate;
        }
        EXPECT_NE(a.getSample(0, 1000), a.getSample(1, 1000)); // the channels are decorrelated
    }
}

TEST(Room, TheHallIsTheEnginesStoneHallSampleForSample)
{
    // One hall for the plug-in and the page: the room plays the engine's impulse as it is made.
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double seconds : {0.4, 2.6, 5.0})
        {
            const auto a = hv::Room::response(seconds, rate);
            const korvend::StoneHall b(seconds, rate);
            ASSERT_EQ(a.getNumSamples(), b.length());
            const auto bytes = sizeof(float) * static_cast<std::size_t>(b.length());
            EXPECT_EQ(std::memcmp(a.getReadPointer(0), b.leftSamples(), bytes), 0) << seconds << " s at " << rate;
            EXPECT_EQ(std::memcmp(a.getReadPointer(1), b.rightSamples(), bytes), 0) << seconds << " s at " << rate;
        }
}

TEST(Room, ConvolutionIsTheDirectSumForAnyBlocks)
{
    // A few clicks and a burst of noise through a 0.4 s hall, against the sum written out in
    // double precision. Head and tail, partial blocks, blocks longer than announced and a mono bus.
    const double rate = 48000.0, seconds = 0.4;
    const auto ir = hv::Room::response(seconds, rate);
    const int n = 30000;
    std::vector<std::vector<float>> input(2, std::vector<float>(n, 0.0f));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
    {
        input[ch][0] = 1.0f;
        input[ch][4095 + ch] = -0.7f;
        input[ch][4096] = 0.3f;
        input[ch][20000] = 0.9f;
        for (int i = 9000; i < 9150; ++i) input[ch][i] = u(random);
    }
    std::vector<std::vector<double>> direct(2, std::vector<double>(n, 0.0));
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < n; ++j)
            if (input[ch][j] != 0.0f)
                for (int k = 0; k < ir.getNumSamples() && j + k < n; ++k)
                    direct[ch][j + k] += static_cast<double>(input[ch][j]) * ir.getSample(ch, k);
    double peak = 0.0;
    for (double x : direct[0]) peak = std::max(peak, std::abs(x));

    struct Case
    {
        const char* what;
        int prepared;
        std::vector<int> blocks;
        bool mono;
    };
    const Case cases[] = {
        {"blocks as announced", 256, {256}, false},
        {"small blocks", 32, {32}, false},
        {"odd blocks", 512, {1, 7, 33, 100, 255, 257, 511, 3}, false},
        {"longer than announced", 64, {1000, 64, 5000, 13}, false},
        {"host block beyond the head", 8192, {8192, 9000}, false},
        {"mono bus", 128, {128, 77}, true},
    };
    for (const auto& c : cases)
    {
        auto in = input;
        if (c.mono) in[1] = in[0];
        const auto wet = hallOf(in, rate, seconds, c.prepared, c.blocks, c.mono);
        for (int ch = 0; ch < (c.mono ? 1 : 2); ++ch)
        {
            double worst = 0.0;
            for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(wet[ch][i] - direct[ch][i]));
            EXPECT_LT(worst, 2e-6 * peak + 1e-9) << c.what << ", channel " << ch;
        }
    }
}

TEST(Room, StagedTransformsAreFftwsTransforms)
{
    // Taken apart into steps, forward and inverse give what FFTW's whole plans give, with the same
    // scaling (the inverse N times the signal), at the two sizes the later tiers use.
    for (int n : {4096, 8192})
    {
        hv::RealFft whole(n);
        hv::StagedRealFft staged(n);
        hv::StagedRealFft::WorkArea work(n / 2);
        std::mt19937 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        hv::AlignedFloats x(n), back(n); // as the plans need them
        for (float& v : x) v = u(random);

        std::copy(x.begin(), x.end(), whole.time);
        whole.forward();
        std::vector<float> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
        for (int s = 0; s < staged.steps; ++s) staged.forwardStep(s, x.data, re.data(), im.data(), work);
        double worst = 0, peak = 0;
        for (int k = 0; k <= n / 2; ++k)
        {
            worst = std::max({worst, std::abs(static_cast<double>(re[static_cast<std::size_t>(k)]) - whole.freq[k][0]),
                              std::abs(static_cast<double>(im[static_cast<std::size_t>(k)]) - whole.freq[k][1])});
            peak = std::max(peak, std::hypot(static_cast<double>(whole.freq[k][0]), static_cast<double>(whole.freq[k][1])));
        }
        EXPECT_LT(worst, 1e-5 * peak) << n;

        whole.inverse(); // back from FFTW's own bins
        for (int s = 0; s < staged.steps; ++s) staged.inverseStep(s, re.data(), im.data(), back.data, work);
        double err = 0;
        for (int i = 0; i < n; ++i)
        {
            err = std::max(err, std::abs(static_cast<double>(back[i]) - whole.time[i]));
            ASSERT_NEAR(whole.time[i] / n, x[i], 1e-5) << n << " @" << i;
        }
        EXPECT_LT(err, 1e-5 * n) << n;
    }
}

TEST(Room, TheLaterTiersSpreadTheirWorkEvenlyOverTheCalls)
{
    // The mid's and the tail's work for the next block (transforms and multiply-adds) is done a
    // share at every call: with host blocks of up to 128 samples no call does more than twice
    // the average, and the same samples cost the same work whatever the blocks. A convolver that
    // does a block's transforms when it completes puts four large ones into one call: forty
    // times the average at 32 samples.
    const auto ir = hv::Room::response(2.6, 48000.0);
    double totalAt32 = 0;
    for (int block : {32, 64, 100, 128})
    {
        int head = hv::Room::MIN_HEAD_PART;
        while (head < block) head *= 2;
        hv::Hall hall(ir, head);
        std::vector<float> inL(static_cast<std::size_t>(block), 0.1f), inR(inL), outL(inL), outR(inL);
        double most = 0;
        long calls = 0;
        const int samples = 6 * hv::Hall::TAIL_PART;
        for (int done = 0; done < samples; ++calls)
        {
            const double before = hall.laterWork();
            for (int in = 0; in < block && done < samples;)
            {
                const int len = std::min({block - in, hall.room(), samples - done});
                const float* ins[2] = {inL.data() + in, inR.data() + in};
                float* outs[2] = {outL.data() + in, outR.data() + in};
                hall.process(ins, outs, len);
                in += len;
                done += len;
            }
            most = std::max(most, hall.laterWork() - before);
        }
        const double mean = hall.laterWork() / static_cast<double>(calls);
        EXPECT_LT(most, 2.0 * mean) << block;
        if (block == 32) totalAt32 = hall.laterWork();
        EXPECT_DOUBLE_EQ(hall.laterWork(), totalAt32) << block;
    }
}

TEST(Room, TheHallPlaysFromTheFirstSampleAfterPreparing)
{
    // A click at sample 0 of the first block comes back as the response itself, at once.
    for (double rate : {44100.0, 96000.0})
    {
        hv::Room room;
        room.prepare(rate, 256, 1.0, 1.0f);
        EXPECT_EQ(room.length(), korvend::StoneHall::lengthFor(1.0, rate));
        const auto ir = hv::Room::response(1.0, rate);
        std::vector<float> L(256, 0.0f), R(256, 0.0f);
        L[0] = R[0] = 1.0f;
        room.mix(L.data(), R.data(), 256, 1.0f, 1.0f);
        for (int i = 1; i < 256; ++i)
        {
            ASSERT_NEAR(L[static_cast<std::size_t>(i)], ir.getSample(0, i), 1e-7f) << i;
            ASSERT_NEAR(R[static_cast<std::size_t>(i)], ir.getSample(1, i), 1e-7f) << i;
        }
    }
}

TEST(Room, TheHallHasTheSameLevelInEveryBandAtEveryRate)
{
    // What the hall gives back of a broadband sound, band by band: the response's energy in
    // octave bands from 250 Hz to 8 kHz (where a drum and its crack live), both channels of the
    // longest hall (the most bins, the least chance in a noise response), against 48 kHz. Band
    // filters of fixed coefficients a sample (their corners moving with the rate), a noise whose
    // density follows the rate or reflections whose level does fail this by 1.5 dB and more.
    // Up to 4 kHz and over the whole range the level holds within 0.5 dB; the 8 kHz octave, where
    // the filters' warping differs most from one rate to the next, within 0.75 dB.
    const double bands[] = {250, 500, 1000, 2000, 4000, 8000};
    const auto levels = [&bands](double rate)
    {
        const auto ir = hv::Room::response(5.0, rate);
        int size = 1;
        while (size < ir.getNumSamples()) size *= 2;
        hv::RealFft fft(size);
        std::vector<double> energy(std::size(bands) + 1, 0.0); // the last: all bands together
        for (int ch = 0; ch < 2; ++ch)
        {
            std::fill(fft.time, fft.time + size, 0.0f);
            std::copy(ir.getReadPointer(ch), ir.getReadPointer(ch) + ir.getNumSamples(), fft.time);
            fft.forward();
            for (std::size_t b = 0; b < std::size(bands); ++b)
            {
                const double lo = bands[b] / std::sqrt(2.0), hi = bands[b] * std::sqrt(2.0);
                const int from = static_cast<int>(std::ceil(lo * size / rate));
                const int to = static_cast<int>(std::floor(hi * size / rate));
                double e = 0.0;
                for (int k = from; k <= to; ++k)
                    e += static_cast<double>(fft.freq[k][0]) * fft.freq[k][0] +
                         static_cast<double>(fft.freq[k][1]) * fft.freq[k][1];
                const double inBand = e / (to - from + 1) * (hi - lo); // mean a bin, times the band in Hz
                energy[b] += inBand;
                energy.back() += inBand;
            }
        }
        for (auto& e : energy) e = 10.0 * std::log10(e);
        return energy;
    };
    const auto at48 = levels(48000.0);
    for (double rate : {44100.0, 88200.0, 96000.0, 192000.0})
    {
        const auto l = levels(rate);
        for (std::size_t b = 0; b < std::size(bands); ++b)
            EXPECT_NEAR(l[b], at48[b], bands[b] > 4000 ? 0.75 : 0.5) << rate << " Hz, band " << bands[b];
        EXPECT_NEAR(l.back(), at48.back(), 0.5) << rate << " Hz, 177 Hz to 11.3 kHz";
    }
}

TEST(Room, ANewHallIsHandedOverAndCrossfaded)
{
    // Noise plays into a 2.6 s hall; the page asks for 0.4 s. The next block plays the new hall,
    // crossfaded: no sample of the wet path jumps by more than the noise itself does.
    hv::Room room;
    room.prepare(48000.0, 256, 2.6, 1.0f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> L(256), R(256);
    float last = 0.0f, biggestStep = 0.0f, biggestBefore = 0.0f;
    for (int b = 0; b < 200; ++b)
    {
        if (b == 100)
        {
            room.load(0.4);
            EXPECT_EQ(room.length(), korvend::StoneHall::lengthFor(2.6, 48000)); // not before the audio thread takes it
        }
        std::vector<float> dry(256);
        for (auto& x : dry) x = u(random);
        L = dry;
        R = dry;
        room.mix(L.data(), R.data(), 256, 1.0f, 1.0f);
        for (int i = 0; i < 256; ++i)
        {
            const float w = L[static_cast<std::size_t>(i)] - dry[static_cast<std::size_t>(i)];
            (b < 100 ? biggestBefore : biggestStep) =
                std::max(b < 100 ? biggestBefore : biggestStep, std::abs(w - last));
            last = w;
        }
        if (b == 100) EXPECT_EQ(room.length(), korvend::StoneHall::lengthFor(0.4, 48000));
    }
    EXPECT_LT(biggestStep, 1.5f * biggestBefore);
}

TEST(Room, LoadBeforePreparingOrAtAnotherRateBuildsNothing)
{
    hv::Room room;
    room.load(1.0);
    EXPECT_EQ(room.length(), 0);
    std::vector<float> L(64, 0.5f), R(64, 0.25f);
    room.mix(L.data(), R.data(), 64, 0.9f, 0.5f); // no hall yet: only scaled
    EXPECT_EQ(L[10], 0.25f);
    EXPECT_EQ(R[10], 0.125f);

    FakeProcessor p;
    p.prepareToPlay(44100, 128);
    p.roomSize = 1.0;
    p.buildRoom(48000.0); // not the prepared rate
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.room.length(), korvend::StoneHall::lengthFor(2.6, 44100));
    p.buildRoom(44100.0);
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.room.length(), korvend::StoneHall::lengthFor(1.0, 44100));
}

TEST(Room, ProcessorPlaysTheStoredLengthFromTheFirstBlock)
{
    FakeProcessor p;
    p.roomSize = 1.0;
    p.prepareToPlay(44100, 256);
    EXPECT_EQ(p.room.length(), korvend::StoneHall::lengthFor(1.0, 44100));

    // Wet at 0.9: the hall rings on after the drum is silenced.
    p.wet = 0.9f;
    p.prepareToPlay(44100, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 256);
    p.processBlock(buffer, midi);
    p.engine->outL = p.engine->outR = 0.0f;
    p.processBlock(buffer, midi);
    p.processBlock(buffer, midi);
    EXPECT_GT(std::abs(buffer.getSample(0, 100)) + std::abs(buffer.getSample(1, 200)), 0.0f);
}
