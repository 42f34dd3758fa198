#pragma once
// The page's factory drums, read from the page itself at build time (PageTables.h): the drum and
// the whole sound each one loads, so the acoustic tests play exactly what a player chooses.

#include "TestSupport.h"

#include <PageTables.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace korvend::test
{

struct FactoryDrum
{
    const char* name;
    Config cfg;
    const hv::page::Preset* preset = nullptr; // its row of the page's table

    // The value its sound sets `key` to (the page's default where the preset leaves it).
    double setting(const char* key) const
    {
        if (preset)
            for (const hv::page::Setting& s : preset->sound)
                if (std::strcmp(s.name, key) == 0) return s.value;
        ADD_FAILURE() << name << " sets no " << key;
        return 0.0;
    }
};

// The factory drum called `name` (a test's fixture: a name the page lacks is a fault of the test).
inline FactoryDrum factoryDrum(const char* name)
{
    for (const hv::page::Preset& p : hv::page::PRESETS)
        if (std::strcmp(p.name, name) == 0)
        {
            Config c;
            c.body = p.body;
            c.skin = p.skin;
            c.surface = p.surface;
            c.beater = p.beater;
            c.size = p.size;
            return {p.name, c, &p};
        }
    ADD_FAILURE() << "the page has no factory drum " << name;
    return {name, Config{}, nullptr};
}

// All of them, in the page's order.
inline std::vector<FactoryDrum> factoryDrums()
{
    std::vector<FactoryDrum> all;
    for (const hv::page::Preset& p : hv::page::PRESETS) all.push_back(factoryDrum(p.name));
    return all;
}

// Its sound as the engine's parameters, with the page's treble lift (air 0.3).
inline Params factorySound(const FactoryDrum& d)
{
    Params sound;
    sound.air = 0.3;
    if (d.preset)
        for (const hv::page::Setting& s : d.preset->sound)
            if (const int i = Params::indexOf(s.name); i >= 0) sound[static_cast<ParamId>(i)] = s.value;
    return sound;
}

// Builds the drum and sets its sound as the page loads it, with the page's treble lift (air 0.3;
// the page has no control for it) and the volume at `master` (0.1: no limiter acts).
inline void loadFactoryDrum(Engine& e, const FactoryDrum& d, double master = 0.1)
{
    e.configure(d.cfg);
    e.setParam("air", 0.3);
    if (d.preset)
        for (const hv::page::Setting& s : d.preset->sound)
            if (std::strcmp(s.name, "room") != 0) e.setParam(s.name, s.value); // the room is not the drum's
    e.setParam("master", master);
}

} // namespace korvend::test
