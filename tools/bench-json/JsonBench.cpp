// How long the plug-in takes over outside JSON with many keys: a session state whose snapshot
// carries N extra keys (setStateInformation), the page served with that snapshot, and one "snap"
// message of N keys from the page. Each size is timed a few times and the best kept; the last
// column is the time per key against the smallest size's, which stays near 1 when the work is
// linear. With --juce, JUCE's own parser reads the same texts for comparison (slow: it is
// quadratic in the keys of one object).
//
//   korvend-bench-json [--juce] [sizes...]     default sizes 25000 50000 100000 200000

#include <KorvendGlue.h>
#include <Processor.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Proc = hv::Processor<KorvendGlue>;
using Ed = hv::Editor<KorvendGlue>;

struct Quiet : hv::WebBrowserComponent::Peer
{
    void navigate(const juce::String&) override {}
    void evaluate(const juce::String&) override {}
    void setShown(bool) override {}
    void emit(const juce::String&, const juce::String&) override {}
};

struct NoLog : juce::Logger
{
    void logMessage(const juce::String&) override {}
};

std::string snapshotWithKeys(int keys)
{
    std::string s = R"({"cfg":{"body":"war","skin":"goat","surface":"oak","beater":"felt","size":40},)"
                    R"("params":{"crack":0.3,"room":0.5},"roomSize":3)";
    for (int i = 0; i < keys; ++i) s += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
    return s + "}";
}

double bestSeconds(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int r = 0; r < runs; ++r)
    {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    bool withJuce = false;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--juce") == 0)
            withJuce = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::printf("usage: korvend-bench-json [--juce] [sizes...]\n");
            return 0;
        }
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {25000, 50000, 100000, 200000};

    setenv("DISPLAY", ":99999", 1); // headless: the editor is never shown
    juce::ScopedJuceInitialiser_GUI gui;
    NoLog quiet;
    juce::Logger::setCurrentLogger(&quiet);
    hv::WebBrowserComponent::setPeerFactoryForTesting([](hv::WebBrowserComponent&)
                                                      { return std::make_unique<Quiet>(); });

    Proc proc;
    Ed editor(proc);
    editor.stopTimer();

    std::printf("%-10s %14s %14s %14s %10s%s\n", "keys", "state load s", "page serve s", "page msg s",
                "per key", withJuce ? "   JUCE parse s" : "");
    double firstPerKey = 0.0;
    for (const int n : sizes)
    {
        const std::string snap = snapshotWithKeys(n);
        const std::string blob = std::string("HV1\0", 4) + snap + std::string("\0\1", 2);
        const juce::String message = juce::String::fromUTF8(
            (R"({"eventId":"toPlugin","payload":{"type":"snap","s":)" + snap + "}}").c_str());
        const int runs = 3;

        const double load =
            bestSeconds(runs, [&] { proc.setStateInformation(blob.data(), static_cast<int>(blob.size())); });
        proc.calibration.pool.removeAllJobs(true, 20000);
        const double serve = bestSeconds(runs, [&] { editor.serve("/index.html"); });
        const double msg = bestSeconds(runs, [&] { editor.web.receiveFromPage(message); });
        const double perKey = (load + serve + msg) / n;
        if (firstPerKey == 0.0) firstPerKey = perKey;

        std::printf("%-10d %14.4f %14.4f %14.4f %10.2f", n, load, serve, msg, perKey / firstPerKey);
        if (withJuce)
        {
            const juce::String text = juce::String::fromUTF8(snap.c_str());
            std::printf(" %14.3f", bestSeconds(1, [&] { juce::JSON::parse(text); }));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    juce::Logger::setCurrentLogger(nullptr);
    hv::WebBrowserComponent::setPeerFactoryForTesting(nullptr);
    return 0;
}
