/*
 * Runs the two closing actions against an Installer whose operations only write to a log.
 * Operations and analytics events share one vector, so a single comparison checks which calls were
 * made and in what order. Each action is tried with open and trash succeeding and throwing.
 */
#include "window/DoneActions.h"

#include "support/InstallerRig.h"

#include <stdexcept>

using namespace InstallerTest;

namespace {

// Operations and events in the order they happen; open and trash fail when asked.
struct Recorder {
    std::vector<std::string> log;
    bool openFails = false;
    bool trashFails = false;

    Installer::Work work()
    {
        Installer::Work work;
        work.open = [this] {
            // Logged before the throw, so that a failed attempt still shows in the order.
            log.push_back("open");
            if (openFails)
                throw std::runtime_error("open exited with 1");
        };
        work.trash = [this] {
            log.push_back("trash");
            if (trashFails)
                throw std::runtime_error("no Trash");
        };
        work.quit = [this] { log.push_back("quit"); };
        work.track = [this](Event event, Details details) {
            // The suffix makes an event with details a different text, so the comparison also
            // proves that both events are sent without any, even after a failure.
            log.push_back(InstallerAnalytics::rawValue(event).toStdString() + (details.isEmpty() ? "" : " with details"));
        };
        work.keepLanguage = [this](InstallerLanguage) { log.push_back("keepLanguage"); };
        return work;
    }
};

} // namespace

TEST(DoneActions, EachEventFollowsItsOperationAndQuitComesLast)
{
    // One list serves all four cases: an exception from open or trash must neither escape nor keep
    // the later steps, quit above all, from running.
    const std::vector<std::string> openAndFinish{"open", "app_opened", "trash", "installer_trashed", "quit"};
    const std::vector<std::string> trashAndQuit{"trash", "installer_trashed", "quit"};
    struct Case {
        const char *name;
        bool openFails;
        bool trashFails;
    };
    for (const Case c : {Case{"all succeed", false, false}, Case{"open fails", true, false},
                         Case{"trash fails", false, true}, Case{"both fail", true, true}}) {
        Recorder recorder{{}, c.openFails, c.trashFails};
        Installer model(recorder.work());
        DoneActions::openAndFinish(model);
        EXPECT_EQ(recorder.log, openAndFinish) << c.name;

        recorder.log.clear();
        DoneActions::trashAndQuit(model);
        EXPECT_EQ(recorder.log, trashAndQuit) << c.name;
    }
}
