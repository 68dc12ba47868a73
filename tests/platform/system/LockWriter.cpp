// One writer of a settings suite in a process of its own, so that tests can
// set writers against each other step by step, or run one as an ordinary
// user:
//
//   suite_lock_writer [--user] [--wait MS] [--pause-before-takeover]
//                     [--pause-holding] LOCK [COUNTER]
//
// --user drops root for the unprivileged user (65534) before anything else.
// Takes the lock at LOCK, waiting at most MS (default 60000; 0 makes one
// round), and prints "result taken" or "result held". Holding it, adds one to
// the number in COUNTER, replacing the file, and prints "wrote <number>".
// --pause-before-takeover stops once, when a stale lock is about to be taken
// over: it prints "takeover", waits for a line on its input, and prints
// "takeover finished" once that step is done. --pause-holding prints
// "holding" once the counter is read and waits for a line before writing it.

#include "platform/system/SuiteLock.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void waitForGoAhead()
{
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        std::exit(5);
}

// Pauses the first takeover only.
void pauseOnce(SuiteLock::Takeover step)
{
    static int steps = 0;
    if (++steps > 2)
        return;
    if (step == SuiteLock::Takeover::starting) {
        say("takeover");
        waitForGoAhead();
    } else {
        say("takeover finished");
    }
}

} // namespace

int main(int argc, char **argv)
{
    int wait = 60000;
    bool pauseHolding = false;
    bool pauseBeforeTakeover = false;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--user") == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                std::perror("suite_lock_writer: cannot become the unprivileged user");
                return 3;
            }
        } else if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            wait = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--pause-before-takeover") == 0) {
            pauseBeforeTakeover = true;
        } else if (std::strcmp(argv[i], "--pause-holding") == 0) {
            pauseHolding = true;
        } else {
            paths.append(QFile::decodeName(argv[i]));
        }
    }
    if (paths.isEmpty() || paths.size() > 2) {
        std::fputs("usage: suite_lock_writer [--user] [--wait MS] [--pause-before-takeover] [--pause-holding] "
                   "LOCK [COUNTER]\n",
                   stderr);
        return 2;
    }

    SuiteLock lock(paths[0], pauseBeforeTakeover ? pauseOnce : std::function<void(SuiteLock::Takeover)>());
    const std::atomic<bool> never{false};
    if (!lock.lock(QDeadlineTimer(wait), never)) {
        say("result held");
        return 1;
    }
    say("result taken");
    if (paths.size() < 2)
        return 0;

    QFile counter(paths[1]);
    if (!counter.open(QIODevice::ReadOnly))
        return 4;
    const int next = counter.readAll().trimmed().toInt() + 1;
    counter.close();
    if (pauseHolding) {
        say("holding");
        waitForGoAhead();
    }
    QFile replacement(paths[1] + ".new");
    if (!replacement.open(QIODevice::WriteOnly) || replacement.write(QByteArray::number(next)) <= 0
        || !replacement.flush() || ::rename(QFile::encodeName(replacement.fileName()).constData(),
                                            QFile::encodeName(paths[1]).constData()) != 0)
        return 4;
    std::printf("wrote %d\n", next);
    return 0;
}
