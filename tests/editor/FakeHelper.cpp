// A stand-in for the web view helper, for the process tests: it reads frames on fd 3 and answers
// on fd 4. The first frame's kind picks what it does:
//   1  echo: answers with the list of its open descriptors, then echoes every frame back
//   2  hang: never reads again (a helper stuck in its main loop)
//   3  exit: leaves at once
#include "webview/Wire.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

int main()
{
    hv::wire::Decoder dec;
    hv::wire::Frame f;
    if (!hv::wire::readFrame(3, dec, f)) return 0;
    if (f.kind == 2)
        for (;;) pause();
    if (f.kind == 3) return 0;

    hv::wire::Frame fds;
    fds.kind = 1;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        int own = dirfd(d);
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::stoi(e->d_name) != own) fds.fields.push_back(e->d_name);
        closedir(d);
    }
    hv::wire::writeAll(4, hv::wire::encode(fds));
    while (hv::wire::readFrame(3, dec, f)) hv::wire::writeAll(4, hv::wire::encode(f));
    return 0;
}
