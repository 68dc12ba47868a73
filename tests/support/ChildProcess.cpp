/*
 * Runs a test's work in a forked child and brings its outcome back as an exit status. The limiting
 * functions and the change of user are meant to be called inside that child, since they alter the
 * whole process and are not undone here.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

int inChildProcess(const std::function<int()> &body, std::chrono::seconds deadline)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int status = 126;
        try {
            status = body();
        } catch (const std::bad_alloc &) {
            status = 125;
        } catch (...) {
            status = 126;
        }
        ::_exit(status);
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        // With WNOHANG this gives 0 while the child still runs, which leads on to the deadline
        // check and a 20 ms pause.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An exit status keeps only its low eight bits: a body that returns 256 comes back as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool limitAddressSpaceGrowth(long long bytes)
{
    // The size now, in kB, from the kernel's own account.
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    long long sizeKb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %lld kB", &sizeKb) == 1)
            break;
    std::fclose(status);
    if (sizeKb < 0)
        return false;
    // With VmSize at 200000 kB and 1048576 bytes allowed, the limit is 204800000 + 1048576 =
    // 205848576 bytes.
    const rlimit limit{static_cast<rlim_t>(sizeKb * 1024 + bytes), static_cast<rlim_t>(sizeKb * 1024 + bytes)};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool limitDescriptors(int free)
{
    // A new descriptor takes the lowest free number: the limit is that
    // number plus what may still be opened, as long as nothing is open above
    // it, which is closed here.
    const int lowest = ::fcntl(0, F_DUPFD, 0);
    if (lowest < 0)
        return false;
    ::close(lowest);
    rlimit current{};
    ::getrlimit(RLIMIT_NOFILE, &current);
    for (int fd = lowest + 1; fd < static_cast<int>(std::min<rlim_t>(current.rlim_cur, 65536)); ++fd)
        ::close(fd);
    // With 5 as the lowest free number and free at 2, the limit is 7: only 5 and 6 can still be
    // opened.
    const rlimit limit{static_cast<rlim_t>(lowest + free), current.rlim_max};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool becomeOrdinaryUser()
{
    // The user id goes last, because changing the groups needs the privileges that setuid gives
    // up.
    return ::setgroups(0, nullptr) == 0 && ::setgid(ordinaryUser) == 0 && ::setuid(ordinaryUser) == 0;
}

} // namespace TestSupport
