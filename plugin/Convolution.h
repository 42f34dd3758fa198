#pragma once
// The hall's convolution, partitioned in three tiers, all overlap-save on FFTW plans made off the
// audio thread (out of place, on buffers that live as long as the plans, so executing them
// allocates nothing):
//   head  the first HEAD taps, in partitions of the host's block size (a power of two), with no
//         latency: each call transforms the part of the block it has so far;
//   mid   the next HEAD taps, in partitions of MID_PART samples;
//   tail  the rest, in partitions of TAIL_PART samples.
// Mid and tail each start two of their partitions into the response, so the output of one of
// their blocks needs input that was complete a whole block earlier. All the work for the next
// block (a forward transform, the multiply-adds of every partition, an inverse transform) is then
// done during the current one, and evenly: the transforms are taken apart into steps of a few
// thousand operations (StagedRealFft), and every call does the share of the steps its samples
// are due. No call pays for a whole large transform; what a call costs hardly depends on where in
// the partitions it falls.

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace hv
{

// FFTW's planner is not re-entrant: plans are made and destroyed under one lock for the whole
// process (instances may be prepared on different threads at once); executing a plan needs none.
inline std::mutex& fftwPlannerLock()
{
    static std::mutex m;
    return m;
}

// One FFT size, forward and inverse, on scratch buffers of its own.
class RealFft
{
  public:
    explicit RealFft(int n) : size(n)
    {
        const std::lock_guard<std::mutex> hold(fftwPlannerLock());
        time = fftwf_alloc_real(static_cast<std::size_t>(n));
        freq = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        forwardPlan = fftwf_plan_dft_r2c_1d(n, time, freq, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d(n, freq, time, FFTW_ESTIMATE);
        std::fill(time, time + n, 0.0f);
    }

    ~RealFft()
    {
        const std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_destroy_plan(forwardPlan);
        fftwf_destroy_plan(inversePlan);
        fftwf_free(time);
        fftwf_free(freq);
    }

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    void forward() { fftwf_execute(forwardPlan); } // time -> freq
    void inverse() { fftwf_execute(inversePlan); } // freq -> time, unscaled (times size)

    const int size;
    float* time = nullptr;         // size reals
    fftwf_complex* freq = nullptr; // size / 2 + 1 bins

  private:
    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
};

// Floats in memory aligned as FFTW's plans need them.
class AlignedFloats
{
  public:
    explicit AlignedFloats(int n) : count(n), data(fftwf_alloc_real(static_cast<std::size_t>(n)))
    {
        std::fill(data, data + n, 0.0f);
    }
    ~AlignedFloats() { fftwf_free(data); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    float* begin() { return data; }
    float* end() { return data + count; }
    float& operator[](int i) { return data[i]; }
    fftwf_complex* complex() { return reinterpret_cast<fftwf_complex*>(data); }
    const int count;
    float* const data;
};

// A real transform of N = 2M points taken apart into steps of bounded work, with the results of
// FFTW's r2c and c2r (forward: N reals to M + 1 bins; inverse: M + 1 bins to N reals, times N):
// the N reals are M complex points, whose transform is done in four steps (M = M1 × M2: M1
// transforms of M2 points with a twiddle, then M2 of M1 points), each cut into groups, and then
// unfolded into the real spectrum (forward) or folded from it (inverse), in chunks of bins.
// The plans and twiddles are shared; a transform under way lives in two work buffers of its own
// (WorkArea), so several can be under way at once, each a few steps at a time. Every array a
// step touches must be allocated as FFTW allocates (AlignedFloats): the groups start on 32-byte
// boundaries, so the plans keep their vector code.
class StagedRealFft
{
  public:
    // Four transforms a group (32 bytes of complex floats: the vector code's alignment holds for
    // every group), the unfolding in eight chunks.
    static constexpr int GROUP = 4, FOLD_CHUNKS = 8;

    struct WorkArea
    {
        explicit WorkArea(int m) : a(2 * m), b(2 * m) {}
        AlignedFloats a, b;
    };

    explicit StagedRealFft(int n)
        : size(n), m(n / 2), m1(1 << (static_cast<int>(std::log2(n / 2)) / 2)), m2(m / m1), aGroups(m1 / GROUP),
          cGroups(m2 / GROUP), steps(aGroups + cGroups + FOLD_CHUNKS), twiddleRe(static_cast<std::size_t>(m)), twiddleIm(static_cast<std::size_t>(m)),
          unfoldRe(static_cast<std::size_t>(m + 1)), unfoldIm(static_cast<std::size_t>(m + 1))
    {
        jassert(aGroups >= 1 && cGroups >= 1);
        for (int n1 = 0; n1 < m1; ++n1)
            for (int k2 = 0; k2 < m2; ++k2)
            {
                const auto w = std::polar(1.0, -2.0 * std::numbers::pi * n1 * k2 / m);
                twiddleRe[static_cast<std::size_t>(n1 * m2 + k2)] = static_cast<float>(w.real());
                twiddleIm[static_cast<std::size_t>(n1 * m2 + k2)] = static_cast<float>(w.imag());
            }
        for (int k = 0; k <= m; ++k)
        {
            const auto w = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
            unfoldRe[static_cast<std::size_t>(k)] = static_cast<float>(w.real());
            unfoldIm[static_cast<std::size_t>(k)] = static_cast<float>(w.imag());
        }

        WorkArea scratch(m);
        const std::lock_guard<std::mutex> hold(fftwPlannerLock());
        const int aCount = GROUP, cCount = GROUP;
        for (int way = 0; way < 2; ++way)
        {
            const int sign = way == 0 ? FFTW_FORWARD : FFTW_BACKWARD;
            // M1 transforms of M2 points, input n1 + M1 n2 (stride M1), output row n1 (M2 long).
            aPlan[way] = fftwf_plan_many_dft(1, &m2, aCount, scratch.a.complex(), nullptr, m1, 1, scratch.b.complex(),
                                             nullptr, 1, m2, sign, FFTW_ESTIMATE);
            // M2 transforms of M1 points, input column k2 of the rows (stride M2), output k2 + M2 k1.
            cPlan[way] = fftwf_plan_many_dft(1, &m1, cCount, scratch.b.complex(), nullptr, m2, 1, scratch.a.complex(),
                                             nullptr, m2, 1, sign, FFTW_ESTIMATE);
        }
    }

    ~StagedRealFft()
    {
        const std::lock_guard<std::mutex> hold(fftwPlannerLock());
        for (auto* p : {&aPlan[0], &aPlan[1], &cPlan[0], &cPlan[1]}) fftwf_destroy_plan(*p);
    }

    StagedRealFft(const StagedRealFft&) = delete;
    StagedRealFft& operator=(const StagedRealFft&) = delete;

    // Roughly how many floating-point operations forward step `s` takes, so that the steps can be
    // spread evenly over time.
    double stepCost(int s) const
    {
        const double lg1 = std::log2(static_cast<double>(m1)), lg2 = std::log2(static_cast<double>(m2));
        if (s < aGroups) return (5.0 * m2 * lg2 + 6.0 * m2) * GROUP;
        if (s < aGroups + cGroups) return 5.0 * m1 * lg1 * GROUP;
        return 24.0 * (m / 2 + 1) / FOLD_CHUNKS;
    }
    // The same for inverse step s (the fold's chunks come first that way).
    double inverseStepCost(int s) const
    {
        return s < FOLD_CHUNKS ? stepCost(aGroups + cGroups) : stepCost(s - FOLD_CHUNKS);
    }

    // Forward step s of `steps`: `x` (N reals) must stay as it is until the last; the bins go to
    // (re, im), M + 1 each, with the last steps.
    void forwardStep(int s, float* x, float* re, float* im, WorkArea& w) const
    {
        fftwf_complex* const a = w.a.complex();
        fftwf_complex* const b = w.b.complex();
        if (s < aGroups)
        {
            const int n1 = s * GROUP;
            fftwf_execute_dft(aPlan[0], reinterpret_cast<fftwf_complex*>(x) + n1, b + n1 * m2);
            twiddleRows(b, n1, GROUP, 1.0f);
        }
        else if (s < aGroups + cGroups)
        {
            const int k2 = (s - aGroups) * GROUP;
            fftwf_execute_dft(cPlan[0], b + k2, a + k2);
        }
        else
            unfoldBins(w.a.data, s - aGroups - cGroups, re, im);
    }

    // Inverse step s of `steps`: (re, im) must stay as they are until the fold's steps are done;
    // `x` (N reals, times N) is written by the last ones.
    void inverseStep(int s, const float* re, const float* im, float* x, WorkArea& w) const
    {
        fftwf_complex* const a = w.a.complex();
        fftwf_complex* const b = w.b.complex();
        if (s < FOLD_CHUNKS)
            foldBins(re, im, s, w.a.data);
        else if (s < FOLD_CHUNKS + aGroups)
        {
            const int n1 = (s - FOLD_CHUNKS) * GROUP;
            fftwf_execute_dft(aPlan[1], a + n1, b + n1 * m2);
            twiddleRows(b, n1, GROUP, -1.0f);
        }
        else
        {
            const int k2 = (s - FOLD_CHUNKS - aGroups) * GROUP;
            fftwf_execute_dft(cPlan[1], b + k2, reinterpret_cast<fftwf_complex*>(x) + k2);
        }
    }

    const int size, m, m1, m2, aGroups, cGroups;
    const int steps; // each way

  private:
    // Rows n1 .. n1 + count of the M1 × M2 array times their twiddles (conjugate ones, `sign` -1,
    // for the inverse).
    void twiddleRows(fftwf_complex* y, int n1, int count, float sign) const
    {
        float* v = reinterpret_cast<float*>(y + n1 * m2);
        const float* tr = twiddleRe.data() + n1 * m2;
        const float* ti = twiddleIm.data() + n1 * m2;
        for (int i = 0; i < count * m2; ++i)
        {
            const float vr = v[2 * i], vi = v[2 * i + 1], wi = sign * ti[i];
            v[2 * i] = vr * tr[i] - vi * wi;
            v[2 * i + 1] = vr * wi + vi * tr[i];
        }
    }

    // Bins k and M − k, for k of chunk c of 0 .. M / 2, of the real spectrum from the complex one
    // z (interleaved): with a = z[k], b = conj z[M − k] (z[M] being z[0]),
    // X[k] = (a + b) / 2 − i W^k (a − b) / 2, W = e^(−2πi / N); X[M − k] takes a and b swapped.
    void unfoldBins(const float* z, int c, float* re, float* im) const
    {
        const int half = m / 2;
        const int from = c * (half + 1) / FOLD_CHUNKS, to = (c + 1) * (half + 1) / FOLD_CHUNKS;
        const float* wr = unfoldRe.data();
        const float* wi = unfoldIm.data();
        for (int k = from; k < to; ++k)
        {
            const int j = m - k, kz = k, jz = k == 0 ? 0 : j; // z[M] is z[0]
            const float ar = z[2 * kz], ai = z[2 * kz + 1], br = z[2 * jz], bi = z[2 * jz + 1];
            // X[k]: a = z[k], b = conj z[M − k]
            const float sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
            re[k] = 0.5f * (sr + (wr[k] * di + wi[k] * dr));
            im[k] = 0.5f * (si - (wr[k] * dr - wi[k] * di));
            if (j == k) continue;
            // X[M − k]: a = z[M − k], b = conj z[k]
            const float tr = br + ar, ti = bi - ai, er = br - ar, ei = bi + ai;
            re[j] = 0.5f * (tr + (wr[j] * ei + wi[j] * er));
            im[j] = 0.5f * (ti - (wr[j] * er - wi[j] * ei));
        }
    }

    // The complex spectrum z[k] and z[M − k] (interleaved), for k of chunk c of 0 .. M / 2,
    // folded from the real one: with a = X[k], b = conj X[M − k], z[k] = (a + b) + i W^(−k)
    // (a − b), and z[M − k] likewise; its inverse transform is N times the signal, as FFTW's
    // c2r gives.
    void foldBins(const float* re, const float* im, int c, float* z) const
    {
        const int half = m / 2;
        const int from = c * (half + 1) / FOLD_CHUNKS, to = (c + 1) * (half + 1) / FOLD_CHUNKS;
        const float* wr = unfoldRe.data();
        const float* wi = unfoldIm.data();
        for (int k = from; k < to; ++k)
        {
            const int j = m - k;
            const float ar = re[k], ai = im[k], br = re[j], bi = im[j];
            // z[k]: a = X[k], b = conj X[M − k]
            const float sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
            z[2 * k] = sr - (wr[k] * di - wi[k] * dr);
            z[2 * k + 1] = si + (wr[k] * dr + wi[k] * di);
            if (k == 0 || j == k) continue; // z[M] is not one of the M points
            // z[M − k]: a = X[M − k], b = conj X[k]
            const float tr = br + ar, ti = bi - ai, er = br - ar, ei = bi + ai;
            z[2 * j] = tr - (wr[j] * ei - wi[j] * er);
            z[2 * j + 1] = ti + (wr[j] * er + wi[j] * ei);
        }
    }

    std::vector<float> twiddleRe, twiddleIm; // W_M^(n1 k2), row n1, column k2
    std::vector<float> unfoldRe, unfoldIm;   // W_N^k, k = 0 .. M
    fftwf_plan aPlan[2] = {}, cPlan[2] = {}; // forward, inverse
};

// A response cut into partitions of `part` taps, each as its spectrum (2 × part transform), kept
// split into real and imaginary rows so the multiply-adds run straight down memory.
class PartitionedResponse
{
  public:
    PartitionedResponse(const float* taps, int count, int partLength, RealFft& fft)
        : part(partLength), bins(partLength + 1), parts(std::max(1, (count + partLength - 1) / partLength)),
          re(static_cast<std::size_t>(parts * bins), 0.0f), im(static_cast<std::size_t>(parts * bins), 0.0f)
    {
        for (int k = 0; k < parts; ++k)
        {
            std::fill(fft.time, fft.time + 2 * part, 0.0f);
            const int from = k * part;
            const int n = std::max(0, std::min(part, count - from));
            std::copy(taps + from, taps + from + n, fft.time);
            fft.forward();
            split(fft, re.data() + k * bins, im.data() + k * bins);
        }
    }

    void split(const RealFft& fft, float* toRe, float* toIm) const
    {
        for (int b = 0; b < bins; ++b)
        {
            toRe[b] = fft.freq[b][0];
            toIm[b] = fft.freq[b][1];
        }
    }

    // acc[from..to) += partition k × the spectrum (xr, xi), bins from..to.
    void multiplyAdd(int k, const float* xr, const float* xi, float* ar, float* ai, int from, int to) const
    {
        const float* hr = re.data() + k * bins;
        const float* hi = im.data() + k * bins;
        for (int b = from; b < to; ++b)
        {
            ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
            ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
        }
    }

    const int part, bins, parts;
    std::vector<float> re, im;
};

// One channel's convolution with the first stretch of the response, uniformly partitioned, with
// zero latency: each call convolves the samples it brings, the part of the block so far against
// partition 0 plus the older blocks against the rest. That sum for the next block is made during
// the current one, a share at every call: all of it but partition 1, which needs the current
// block and is added when it completes.
class PartitionedConvolver
{
  public:
    PartitionedConvolver(const float* taps, int count, int partLength, RealFft& transform)
        : response(taps, count, partLength, transform), part(partLength), bins(partLength + 1),
          parts(response.parts), fft(transform), scale(1.0f / static_cast<float>(2 * partLength)),
          laterCells(static_cast<std::int64_t>(std::max(0, parts - 2)) * (partLength + 1))
    {
        const auto cells = static_cast<std::size_t>(parts * bins);
        xRe.assign(cells, 0.0f);
        xIm.assign(cells, 0.0f);
        for (auto* v : {&accRe, &accIm, &nextRe, &nextIm, &curRe, &curIm})
            v->assign(static_cast<std::size_t>(bins), 0.0f);
        input.assign(static_cast<std::size_t>(2 * part), 0.0f);
    }

    // Samples still to come before the current input block is complete.
    int room() const { return part - pos; }

    // Convolves n ≤ room() new samples and writes their output.
    void processNow(const float* in, float* out, int n)
    {
        std::copy(in, in + n, input.data() + part + pos);
        transformInput();
        // Partition 0 against the block so far, plus the older blocks summed before.
        multiplyIntoTransform();
        fft.inverse();
        const float* y = fft.time + part + pos;
        for (int i = 0; i < n; ++i) out[i] = y[i] * scale;

        pos += n;
        // Partitions 2 and on against the complete blocks, for the next block's sum.
        const std::int64_t due = laterCells * pos / part;
        while (summed < due)
        {
            const int k = 2 + static_cast<int>(summed / bins);
            const int from = static_cast<int>(summed % bins);
            const int to = static_cast<int>(std::min<std::int64_t>(bins, from + (due - summed)));
            const int slot = ((newest - (k - 2)) % parts + parts) % parts; // block b + 1 − k
            response.multiplyAdd(k, xRe.data() + slot * bins, xIm.data() + slot * bins, nextRe.data(),
                                 nextIm.data(), from, to);
            summed += to - from;
        }
        if (pos == part)
        {
            pushSpectrum();
            if (parts > 1)
                response.multiplyAdd(1, xRe.data() + newest * bins, xIm.data() + newest * bins, nextRe.data(),
                                     nextIm.data(), 0, bins);
            std::swap(accRe, nextRe);
            std::swap(accIm, nextIm);
            std::fill(nextRe.begin(), nextRe.end(), 0.0f);
            std::fill(nextIm.begin(), nextIm.end(), 0.0f);
            summed = 0;
        }
    }

  private:
    // The spectrum of the last two input blocks (the current one as far as it goes) into cur.
    void transformInput()
    {
        std::copy(input.begin(), input.end(), fft.time);
        fft.forward();
        response.split(fft, curRe.data(), curIm.data());
    }

    // The transform's bins become acc + partition 0 × cur, ready for the inverse.
    void multiplyIntoTransform()
    {
        const float* hr = response.re.data();
        const float* hi = response.im.data();
        const float* xr = curRe.data();
        const float* xi = curIm.data();
        for (int b = 0; b < bins; ++b)
        {
            fft.freq[b][0] = accRe[static_cast<std::size_t>(b)] + (hr[b] * xr[b] - hi[b] * xi[b]);
            fft.freq[b][1] = accIm[static_cast<std::size_t>(b)] + (hr[b] * xi[b] + hi[b] * xr[b]);
        }
    }

    // A complete block: its spectrum becomes the newest of the ring, its samples the older half.
    void pushSpectrum()
    {
        newest = (newest + 1) % parts;
        std::copy(curRe.begin(), curRe.end(), xRe.begin() + newest * bins);
        std::copy(curIm.begin(), curIm.end(), xIm.begin() + newest * bins);
        std::copy(input.begin() + part, input.end(), input.begin());
        std::fill(input.begin() + part, input.end(), 0.0f);
        pos = 0;
    }

    const PartitionedResponse response;
    const int part, bins, parts;
    RealFft& fft;
    const float scale;
    const std::int64_t laterCells;     // multiply-adds of partitions 2 and on, a block
    std::vector<float> xRe, xIm;       // ring of the last `parts` complete input blocks' spectra
    std::vector<float> accRe, accIm;   // the older partitions' share of this block's output
    std::vector<float> nextRe, nextIm; // the same for the next block, as far as it is summed
    std::vector<float> curRe, curIm;   // the current input's spectrum
    std::vector<float> input;          // the previous complete block, then the current one so far
    int pos = 0;                       // samples of the current block so far
    int newest = 0;                    // ring slot of the newest complete block
    std::int64_t summed = 0;           // of laterCells, done for the next block
};

// One channel's convolution with a later stretch of the response, taken to start two partitions
// after the input (its taps are those from 2 × part on; the caller lines them up). Output block
// j needs input blocks up to j − 2 only, so it is computed during block j − 1 and played during
// block j. That work (the staged forward transform of the newest complete block, the
// multiply-adds of every partition in chunks of bins, the staged inverse transform) is a list of
// steps, each due once its share of the block (by its cost) has come, all of them by 15/16 of it:
// each call does the steps its samples are due.
class SpreadConvolver
{
  public:
    static constexpr int MULTIPLY_CHUNKS = 8; // each partition's multiply-adds, in steps

    // `phase` (0 to 1) puts every step that share of its own length earlier: channels sharing a
    // schedule take their larger steps in different calls.
    SpreadConvolver(const float* taps, int count, int partLength, const StagedRealFft& staged, RealFft& full,
                    double phase)
        : response(taps, count, partLength, full), part(partLength), bins(partLength + 1), parts(response.parts),
          fft(staged), work(staged.m), scale(1.0f / static_cast<float>(2 * partLength)), lastTwo(2 * partLength),
          playingBuffer(2 * partLength), nextBuffer(2 * partLength)
    {
        jassert(staged.size == 2 * partLength);
        xRe.assign(static_cast<std::size_t>(parts * bins), 0.0f);
        xIm.assign(static_cast<std::size_t>(parts * bins), 0.0f);
        accRe.assign(static_cast<std::size_t>(bins), 0.0f);
        accIm.assign(static_cast<std::size_t>(bins), 0.0f);
        filling.assign(static_cast<std::size_t>(part), 0.0f);

        // When each step is due: its place in the total cost, spread over 15/16 of the block.
        const int steps = staged.steps + parts * MULTIPLY_CHUNKS + staged.steps;
        std::vector<double> cost(static_cast<std::size_t>(steps));
        for (int s = 0; s < steps; ++s) cost[static_cast<std::size_t>(s)] = stepCost(s);
        double total = 0;
        for (double c : cost) total += c;
        double sum = 0;
        const int span = part - part / 16;
        dueAt.resize(static_cast<std::size_t>(steps));
        for (int s = 0; s < steps; ++s)
        {
            const double c = cost[static_cast<std::size_t>(s)];
            sum += c;
            dueAt[static_cast<std::size_t>(s)] =
                std::max(1, std::min(span, static_cast<int>(std::ceil((sum - phase * c) / total * span))));
        }
        costs = std::move(cost);
    }

    // Samples still to come before the current block is complete.
    int room() const { return part - pos; }

    // Adds the output for the next n ≤ room() samples to `out` and takes n new input samples.
    void process(const float* in, float* out, int n)
    {
        const float* y = playing->data + part + pos;
        for (int i = 0; i < n; ++i) out[i] += y[i] * scale;
        std::copy(in, in + n, filling.data() + pos);
        pos += n;
        while (stepsDone < static_cast<int>(dueAt.size()) && dueAt[static_cast<std::size_t>(stepsDone)] <= pos)
            runStep(stepsDone++);
        if (pos < part) return;

        // The block is complete and everything for the next one is done: what was computed
        // plays now, and this block joins the input.
        std::swap(playing, next);
        std::copy(lastTwo.begin() + part, lastTwo.end(), lastTwo.begin());
        std::copy(filling.begin(), filling.end(), lastTwo.begin() + part);
        std::fill(accRe.begin(), accRe.end(), 0.0f);
        std::fill(accIm.begin(), accIm.end(), 0.0f);
        stepsDone = 0;
        pos = 0;
    }

    // What the steps run so far cost (in the estimates the schedule is made of).
    double workDone() const { return done; }

  private:
    double stepCost(int s) const
    {
        if (s < fft.steps) return fft.stepCost(s);
        s -= fft.steps;
        if (s < parts * MULTIPLY_CHUNKS) return 8.0 * bins / MULTIPLY_CHUNKS;
        return fft.inverseStepCost(s - parts * MULTIPLY_CHUNKS);
    }

    void runStep(int s)
    {
        done += costs[static_cast<std::size_t>(s)];
        if (s < fft.steps)
        {
            // The newest complete block with the one before it: the spectrum of block b − 1,
            // into the ring slot of the oldest, which no partition needs any more.
            const int slot = (newest + 1) % parts;
            fft.forwardStep(s, lastTwo.data, xRe.data() + slot * bins, xIm.data() + slot * bins, work);
            if (s == fft.steps - 1) newest = slot;
            return;
        }
        s -= fft.steps;
        if (s < parts * MULTIPLY_CHUNKS)
        {
            const int k = s / MULTIPLY_CHUNKS, c = s % MULTIPLY_CHUNKS;
            const int slot = ((newest - k) % parts + parts) % parts;
            response.multiplyAdd(k, xRe.data() + slot * bins, xIm.data() + slot * bins, accRe.data(),
                                 accIm.data(), c * bins / MULTIPLY_CHUNKS, (c + 1) * bins / MULTIPLY_CHUNKS);
            return;
        }
        fft.inverseStep(s - parts * MULTIPLY_CHUNKS, accRe.data(), accIm.data(), next->data, work);
    }

    const PartitionedResponse response;
    const int part, bins, parts;
    const StagedRealFft& fft;
    StagedRealFft::WorkArea work;
    const float scale;
    std::vector<double> costs; // each step's estimated cost
    std::vector<int> dueAt;    // samples into the block by which each step is done
    std::vector<float> xRe, xIm;     // ring of the last `parts` complete input blocks' spectra
    std::vector<float> accRe, accIm; // the next block's output spectrum, as far as it is summed
    AlignedFloats lastTwo;           // the two newest complete input blocks
    std::vector<float> filling;      // the current input block so far
    // Inverse transforms (2 × part): this block's output in the second half, and the next one's
    // once computed.
    AlignedFloats playingBuffer, nextBuffer;
    AlignedFloats* playing = &playingBuffer;
    AlignedFloats* next = &nextBuffer;
    int pos = 0;                      // samples of the current block so far
    int newest = 0;                   // ring slot of the newest complete block's spectrum
    int stepsDone = 0;
    double done = 0;
};

// One hall: the response for one length and rate, split into head, mid and tail, for both
// channels, with everything its processing touches.
class Hall
{
  public:
    static constexpr int HEAD = 4096;      // taps convolved without latency
    static constexpr int MID_PART = 2048;  // the mid's partition: taps HEAD to 2 × HEAD
    static constexpr int TAIL_PART = 4096; // the tail's partition: taps from 2 × HEAD on
    static_assert(HEAD == 2 * MID_PART && 2 * HEAD == 2 * TAIL_PART,
                  "each later tier starts two of its partitions in");

    Hall(const juce::AudioBuffer<float>& response, int headPart)
        : length(response.getNumSamples()), headFft(2 * headPart), midFft(2 * MID_PART), tailFft(2 * TAIL_PART)
    {
        RealFft full(2 * TAIL_PART), half(2 * MID_PART); // for the partitions' spectra
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* taps = response.getReadPointer(ch);
            head[ch] = std::make_unique<PartitionedConvolver>(taps, std::min(length, HEAD), headPart, headFft);
            if (length > HEAD)
                mid[ch] = std::make_unique<SpreadConvolver>(taps + HEAD, std::min(length, 2 * HEAD) - HEAD, MID_PART,
                                                            midFft, half, 0.5 * ch);
            if (length > 2 * HEAD)
                tail[ch] = std::make_unique<SpreadConvolver>(taps + 2 * HEAD, length - 2 * HEAD, TAIL_PART, tailFft,
                                                             full, 0.5 * ch);
        }
    }

    // Largest stretch the next call of `process` may take.
    int room() const
    {
        int r = head[0]->room();
        if (mid[0]) r = std::min(r, mid[0]->room());
        if (tail[0]) r = std::min(r, tail[0]->room());
        return r;
    }

    // Both channels over n ≤ room() samples.
    void process(const float* const* in, float* const* out, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            head[ch]->processNow(in[ch], out[ch], n);
            if (mid[ch]) mid[ch]->process(in[ch], out[ch], n);
            if (tail[ch]) tail[ch]->process(in[ch], out[ch], n);
        }
    }

    // The work of the later tiers done so far, in their cost estimates (what spreading is about).
    double laterWork() const
    {
        double w = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            if (mid[ch]) w += mid[ch]->workDone();
            if (tail[ch]) w += tail[ch]->workDone();
        }
        return w;
    }

    const int length; // taps a channel

  private:
    RealFft headFft;
    StagedRealFft midFft, tailFft;
    std::unique_ptr<PartitionedConvolver> head[2];
    std::unique_ptr<SpreadConvolver> mid[2], tail[2];
};

} // namespace hv
