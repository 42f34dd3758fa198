/*
 * Finds a drum's body, skin and beater rows by key, and its sound parameters by name or id. A
 * parameter name becomes its index in PARAM_NAMES, which is cast to a ParamId and picks the field,
 * so both lists must keep that enum's order.
 */
#include "Config.h"
#include "Params.h"

#include <cstring>

namespace korvend
{

namespace
{
template <typename Row, std::size_t Count>
const Row* findRow(const std::array<Row, Count>& table, const std::string& name)
{
    for (const Row& row : table)
        if (name == row.key) return &row;
    // An unmatched name yields the first row, never null, so row 0 serves as the default.
    return &table[0];
}
} // namespace

const Body* findBody(const std::string& name)
{
    return findRow(BODIES, name);
}
const Skin* findSkin(const std::string& name)
{
    return findRow(SKINS, name);
}
const Beater* findBeater(const std::string& name)
{
    return findRow(BEATERS, name);
}

const char* const PARAM_NAMES[Params::COUNT] = {
    "pos",        "tension",    "bend",     "damp",   "press", "glide",     "heelToe",
    "crack",      "snare",      "rollRate", "flamMs", "choke", "headLevel", "boomLevel",
    "shellLevel", "snareLevel", "air",      "master", "calib",    "scatter",
};

int Params::indexOf(const std::string& name)
{
    for (int i = 0; i < COUNT; ++i)
        if (name == PARAM_NAMES[i]) return i;
    return -1;
}

double& Params::operator[](ParamId id)
{
    double* const fields[COUNT] = {&pos,        &tension,    &bend,     &damp,   &press, &glide,     &heelToe,
                                   &crack,      &snare,      &rollRate, &flamMs, &choke, &headLevel, &boomLevel,
                                   &shellLevel, &snareLevel, &air,      &master, &calib,     &scatter};
    return *fields[static_cast<int>(id)];
}

double Params::operator[](ParamId id) const
{
    // The other overload only takes the fields' addresses and writes nothing; the value is
    // returned as a copy.
    return const_cast<Params&>(*this)[id];
}

double* Params::find(const std::string& name)
{
    const int i = indexOf(name);
    // Index -1 has to stop here, since operator[] does not check its range.
    return i < 0 ? nullptr : &(*this)[static_cast<ParamId>(i)];
}

const double* Params::find(const std::string& name) const
{
    return const_cast<Params*>(this)->find(name);
}

} // namespace korvend
