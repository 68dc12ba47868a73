// A substitute for the system's elevation program, installed set-user-ID root
// by the tests that run the installer as an ordinary user:
//
//   placement_fake_elevation --prompt TEXT -- /bin/sh -c SCRIPT
//
// It writes the prompt it was given to "<own path>.prompt" and runs the
// command as root, exiting with its status.

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[1], "--prompt") != 0 || std::strcmp(argv[3], "--") != 0)
        return 127;
    if (setgid(0) != 0 || setuid(0) != 0)
        return 127;
    const std::string record = std::string(argv[0]) + ".prompt";
    if (FILE *file = std::fopen(record.c_str(), "w")) {
        std::fputs(argv[2], file);
        std::fclose(file);
    }
    execv(argv[4], argv + 4);
    return 127;
}
