#pragma once
// The shapes of the page's tables as the plug-in and the tests hold them (PageTables.h is written
// from the page by tools/page-tables.mjs at build time).

#include <array>
#include <cstddef>

namespace hv::page
{

// How a control's value reads on the page.
enum class Form
{
    decibels, // a gain as "+3.0 dB", "-12 dB", "-∞ dB"
    percent,  // "15%"
    fixed,    // a number with `decimals` decimals, then `suffix` ("+3.0 st", "28 ms")
    position, // words near the ends ("centre", "edge"), percent between
};

struct Reading
{
    Form form;
    int decimals;
    const char* suffix;
    bool sign; // a "+" before a value above zero
    double centreBelow;
    const char* centreText;
    double edgeAbove;
    const char* edgeText;
};

// One slider of the page: its key (the parameter's name where it is one), its label, its range and
// step, the unit its text ends in, and how its value reads.
struct Control
{
    const char* key;
    const char* label;
    const char* name;
    double min, max, step;
    const char* unit;
    Reading reading;
};

// A row of a material table: the key the drum's configuration names, the name the page shows.
struct Material
{
    const char* key;
    const char* name;
};

struct Setting
{
    const char* name;
    double value;
};

} // namespace hv::page

