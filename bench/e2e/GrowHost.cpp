// grow_host DB PAGES: a menu database of PAGES pages in view C, grown only
// through the agent's own commands (see HostGrower.h). Grow on a RAM disk
// (/dev/shm) and move the file when it is done.

#include "HostGrower.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: grow_host DB PAGES\n");
        return 2;
    }
    const std::string error = GrowHost(argv[1], std::atol(argv[2]), true);
    if (!error.empty()) {
        std::fprintf(stderr, "grow_host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
