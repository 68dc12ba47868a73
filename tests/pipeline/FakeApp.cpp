// Stands for a running copy of the application: it waits until it is told to
// quit. With --ignore-term it ignores the ordinary quit request.

#include <csignal>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0)
        std::signal(SIGTERM, SIG_IGN);
    for (;;)
        pause();
}
