// Keeps the plug-in's library in memory once a host has loaded it, until the process ends.
//
// The library starts threads of its own as soon as it is used (JUCE's timer and message threads,
// the calibration worker, the web view helper's readers), and they may outlive the instance or
// editor that started them by a moment. A host that unloads the library meanwhile unmaps the code
// under them. That happens for real when a user has two copies installed (the package in
// /usr/lib/lv2, a per-user copy in ~/.lv2): JUCE's LV2 host then takes the user interface's
// library from the other copy than the plug-in's, and unloads it while that copy's "JUCE Timer"
// thread still runs, which faults in unmapped code. Taking one more reference on this library
// with RTLD_NODELETE makes every later dlclose leave it mapped; a host that loads it again gets
// the same copy back.
//
// Compiled into the VST3 and LV2 binaries only: an executable is never unloaded.

#include <dlfcn.h>

namespace
{
struct LibraryPin
{
    LibraryPin()
    {
        Dl_info info{};
        // Any address inside this library names it; dli_fname is the path the host opened it by.
        if (dladdr(static_cast<const void*>(this), &info) == 0 || info.dli_fname == nullptr) return;
        // RTLD_NOLOAD: only the copy that is already mapped, never a load of its own. The handle
        // is never closed, on purpose.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
};

const LibraryPin libraryPin;
} // namespace
