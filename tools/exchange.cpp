// exchange FIRST SECOND
//
// Swaps the two names in one step: both must exist, on one file system, and
// at no moment is either name missing, so a signal or a crash leaves one of
// the two states and never a gap. Exits 0 when swapped, 1 when the system
// cannot swap them (nothing has changed then), 2 on a usage error.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

int main(int argc, char **argv)
{
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0')
        return std::fprintf(stderr, "usage: exchange first second\n"), 2;
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        std::fprintf(stderr, "exchange: %s and %s: %s\n", argv[1], argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
