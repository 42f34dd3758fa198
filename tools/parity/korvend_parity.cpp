// Plays a sequence of engine calls on korvend::Engine, the way the page's audio worklet plays
// them: 128-sample blocks, a "layout" after every configure and a "frame" about 30 times a second.
//
//   korvend_parity <sequence> <samples-out>
//
// One command per line ('#' starts a comment):
//   engine SR                              a new engine at SR Hz (prints its layout)
//   config BODY SKIN SURFACE BEATER SIZE   configure (prints the layout)
//   param NAME VALUE                       setParam
//   params NAME=VALUE ...                  setParam for each, in order
//   trigger KIND VEL POS                   trigger (POS "nan" or "none": none given)
//   release KIND                           release
//   render BLOCKS                          BLOCKS x 128 samples; frames as they fall due
//   state                                  prints the drum's playing state and parameters
//   coefs                                  prints how the modes are tuned
//   calib BODY SKIN SURFACE BEATER SIZE SR [NAME=VALUE ...]
//                                          prints calibrationGain for that drum with that sound
//                                          (the engine's defaults where none is given)
//   hall SECONDS SR                        the room's stone hall: prints its length a channel and
//                                          writes its left channel, then its right, as samples
//   tables                                 prints the material and membrane tables, the parameter
//                                          names with their defaults and the default drum
// Numbers are read with strtod, so "nan", "inf" and "-inf" are accepted.
//
// stdout: one JSON object per line. The samples file: for each block, 128 float32 of the left
// channel then 128 of the right, native byte order; for each hall, its channels one after the
// other.

#include "Calibration.h"
#include "Denormals.h"
#include "Engine.h"
#include "StoneHall.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int BLOCK = 128;

// "none" (a trigger without a position) reads as NaN, like the page's missing field.
double num(const std::string& s)
{
    if (s == "none") return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(s.c_str(), nullptr);
}

// A double as JSON: shortest round-trip form; non-finite values as strings.
std::string jnum(double v)
{
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string jarr(const double* v, std::size_t n)
{
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i) s += ",";
        s += jnum(v[i]);
    }
    return s + "]";
}

std::string jarr(std::span<const double> v)
{
    return jarr(v.data(), v.size());
}

void layout(const korvend::DrumView& drum)
{
    std::string modes = "[";
    for (std::size_t i = 0; i < drum.modeShapes().size(); ++i)
    {
        const auto& r = drum.modeShapes()[i];
        modes += (i ? ",[" : "[") + jnum(r.m) + "," + jnum(r.n) + "," + jnum(r.j) + "]";
    }
    modes += "]";
    std::cout << "{\"type\":\"layout\",\"version\":" << drum.layoutVersion() << ",\"N\":" << drum.modeCount()
              << ",\"f\":" << jarr(drum.modeFrequencies()) << ",\"floor\":false,\"modes\":" << modes << "}\n";
}

void frame(const korvend::DrumView& drum)
{
    std::cout << "{\"type\":\"frame\",\"version\":" << drum.layoutVersion()
              << ",\"en\":" << jarr(drum.modeEnergies()) << ",\"glide\":" << jnum(drum.glide())
              << ",\"hits\":" << drum.strikes() << ",\"pos\":" << jnum(drum.strikePosition())
              << ",\"boom\":" << jnum(drum.boom()) << ",\"choke\":" << jnum(drum.choke()) << "}\n";
}

// What the engine tells of the drum as it plays, beyond the frame: the strokes held and waiting,
// the drum as configured and every parameter.
void state(const korvend::DrumView& drum)
{
    std::cout << "{\"type\":\"state\",\"hits\":" << drum.strikes() << ",\"rolling\":" << drum.rolling()
              << ",\"events\":" << drum.pendingEvents() << ",\"dropped\":" << drum.droppedEvents()
              << ",\"size\":" << jnum(drum.drum().size) << ",\"body\":\"" << drum.body().key
              << "\",\"skin\":\"" << drum.skin().key << "\",\"beater\":\"" << drum.beater().key
              << "\",\"glide\":" << jnum(drum.glide()) << ",\"pos\":" << jnum(drum.strikePosition())
              << ",\"en\":" << jarr(drum.modeEnergies()) << ",\"params\":{";
    for (int i = 0; i < korvend::Params::COUNT; ++i)
        std::cout << (i ? "," : "") << "\"" << korvend::PARAM_NAMES[i]
                  << "\":" << jnum(drum.params()[static_cast<korvend::ParamId>(i)]);
    std::cout << "}}\n";
}

// How the modes are tuned now, to find where a difference starts: frequency, ring time and the
// strike point's gain of each.
void coefs(const korvend::DrumView& drum)
{
    std::cout << "{\"type\":\"coefs\",\"f\":" << jarr(drum.modeFrequencies())
              << ",\"T\":" << jarr(drum.modeRingTimes()) << ",\"gain\":" << jarr(drum.modeStrikeGains())
              << "}\n";
}

std::string jstr(const std::string& s)
{
    return "\"" + s + "\""; // table keys and names are plain ASCII words
}

// What the page keeps a copy of: the tables' rows, the parameters' names and defaults, the
// default drum.
void tables()
{
    std::string out = "{\"type\":\"tables\",\"bodies\":[";
    for (std::size_t i = 0; i < korvend::BODIES.size(); ++i)
    {
        const auto& b = korvend::BODIES[i];
        out += std::string(i ? "," : "") + "{\"key\":" + jstr(b.key) + ",\"heads\":" + jnum(b.heads) +
               ",\"depth\":" + jnum(b.depth) + ",\"bulge\":" + jnum(b.bulge) + ",\"boom\":" + jnum(b.boom) +
               ",\"shell\":" + jarr(b.shell.data(), b.shell.size()) + ",\"shellT\":" + jnum(b.shellT) + "}";
    }
    out += "],\"skins\":[";
    for (std::size_t i = 0; i < korvend::SKINS.size(); ++i)
    {
        const auto& k = korvend::SKINS[i];
        out += std::string(i ? "," : "") + "{\"key\":" + jstr(k.key) + ",\"T\":" + jnum(k.T) +
               ",\"hi\":" + jnum(k.hi) + "}";
    }
    out += "],\"beaters\":[";
    for (std::size_t i = 0; i < korvend::BEATERS.size(); ++i)
    {
        const auto& b = korvend::BEATERS[i];
        out += std::string(i ? "," : "") + "{\"key\":" + jstr(b.key) + ",\"tc\":" + jnum(b.tc) +
               ",\"click\":" + jnum(b.click) + ",\"hand\":" + jnum(b.hand) + ",\"hard\":" + jnum(b.hard) + "}";
    }
    out += "],\"membrane\":[";
    for (std::size_t i = 0; i < korvend::MEMBRANE.size(); ++i)
    {
        const auto& r = korvend::MEMBRANE[i];
        out += std::string(i ? ",[" : "[") + jnum(r.m) + "," + jnum(r.n) + "," + jnum(r.j) + "]";
    }
    const korvend::Params defaults;
    out += "],\"params\":[";
    for (int i = 0; i < korvend::Params::COUNT; ++i)
        out += std::string(i ? "," : "") + "[" + jstr(korvend::PARAM_NAMES[i]) + "," +
               jnum(*defaults.find(korvend::PARAM_NAMES[i])) + "]";
    const korvend::Config drum;
    out += "],\"cfg\":{\"body\":" + jstr(drum.body) + ",\"skin\":" + jstr(drum.skin) +
           ",\"surface\":" + jstr(drum.surface) + ",\"beater\":" + jstr(drum.beater) +
           ",\"size\":" + jnum(drum.size) + "}}";
    std::cout << out << "\n";
}

korvend::Config config(std::istringstream& in)
{
    korvend::Config c;
    std::string size;
    in >> c.body >> c.skin >> c.surface >> c.beater >> size;
    c.size = num(size);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    static const char* const usage =
        "usage: korvend_parity <sequence> <samples-out>\n"
        "Plays a parity sequence on the engine and writes its samples and reports, for the\n"
        "comparison with the engine the page runs.\n";
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))
    {
        std::cout << usage;
        return 0;
    }
    // Two files and nothing else: a name that starts with '-' is an option this tool does not
    // have, never a file to write.
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-')
    {
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-') std::cerr << "korvend_parity: unknown option " << argv[i] << "\n";
        std::cerr << usage;
        return 2;
    }
    std::ifstream seq(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    if (!seq || !out)
    {
        std::cerr << "korvend_parity: cannot open " << (!seq ? argv[1] : argv[2]) << "\n";
        return 2;
    }

    korvend::ScopedFlushDenormals noDenormals;
    std::unique_ptr<korvend::Engine> engine;
    double framePeriod = 0.0, frameWait = 0.0;
    std::vector<float> left(BLOCK), right(BLOCK);

    std::string line;
    int lineNo = 0;
    while (std::getline(seq, line))
    {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string cmd;
        if (!(in >> cmd)) continue;
        if (cmd == "engine")
        {
            std::string sr;
            in >> sr;
            const double rate = num(sr);
            engine = std::make_unique<korvend::Engine>(rate);
            framePeriod = rate / 30.0;
            frameWait = 0.0;
            layout(engine->view());
            continue;
        }
        if (cmd == "calib")
        {
            const korvend::Config c = config(in);
            std::string sr, kv;
            in >> sr;
            korvend::Params sound;
            while (in >> kv)
            {
                const auto eq = kv.find('=');
                if (double* field = sound.find(kv.substr(0, eq))) *field = num(kv.substr(eq + 1));
            }
            std::cout << "{\"type\":\"calib\",\"gain\":" << jnum(korvend::calibrationGain(c, sound, num(sr)))
                      << "}\n";
            continue;
        }
        if (cmd == "tables")
        {
            tables();
            continue;
        }
        if (cmd == "hall")
        {
            std::string seconds, sr;
            in >> seconds >> sr;
            const korvend::StoneHall hall(num(seconds), num(sr));
            const auto bytes = static_cast<std::streamsize>(sizeof(float) * static_cast<std::size_t>(hall.length()));
            out.write(reinterpret_cast<const char*>(hall.leftSamples()), bytes);
            out.write(reinterpret_cast<const char*>(hall.rightSamples()), bytes);
            std::cout << "{\"type\":\"hall\",\"length\":" << hall.length() << "}\n";
            continue;
        }
        if (!engine)
        {
            std::cerr << "korvend_parity: line " << lineNo << ": no engine yet\n";
            return 2;
        }
        korvend::Engine& e = *engine;
        if (cmd == "config")
        {
            e.configure(config(in));
            layout(e.view());
        }
        else if (cmd == "param")
        {
            std::string name, value;
            in >> name >> value;
            e.setParam(name, num(value));
        }
        else if (cmd == "params")
        {
            std::string kv;
            while (in >> kv)
            {
                const auto eq = kv.find('=');
                e.setParam(kv.substr(0, eq), num(kv.substr(eq + 1)));
            }
        }
        else if (cmd == "trigger")
        {
            std::string kind, vel, pos;
            in >> kind >> vel >> pos;
            e.trigger(kind, num(vel), num(pos));
        }
        else if (cmd == "release")
        {
            std::string kind;
            in >> kind;
            e.release(kind);
        }
        else if (cmd == "render")
        {
            std::string blocks;
            in >> blocks;
            for (long b = 0, nb = std::atol(blocks.c_str()); b < nb; ++b)
            {
                e.process(left.data(), right.data(), BLOCK);
                out.write(reinterpret_cast<const char*>(left.data()), BLOCK * sizeof(float));
                out.write(reinterpret_cast<const char*>(right.data()), BLOCK * sizeof(float));
                frameWait += BLOCK;
                if (frameWait >= framePeriod)
                {
                    frameWait -= framePeriod;
                    frame(e.view());
                }
            }
        }
        else if (cmd == "state")
            state(e.view());
        else if (cmd == "coefs")
            coefs(e.view());
        else
        {
            std::cerr << "korvend_parity: line " << lineNo << ": unknown command " << cmd << "\n";
            return 2;
        }
    }
    std::cout.flush();
    return out ? 0 : 1;
}
