#include "window/DoneActions.h"

#include "core/Installer.h"

#include <QDebug>

#include <exception>

namespace {

using InstallerAnalytics::Event;

// No step looks at the outcome of an earlier one: an operation that fails
// (or is missing) must not keep the installer from reporting and quitting.
void perform(const std::function<void()> &operation, const char *name)
{
    if (!operation)
        return;
    try {
        operation();
    } catch (const std::exception &error) {
        qWarning() << "done screen:" << name << "failed:" << error.what();
    } catch (...) {
        qWarning() << "done screen:" << name << "failed";
    }
}

void report(const Installer::Work &work, Event event)
{
    perform([&] {
        if (work.track)
            work.track(event, {});
    },
            "track");
}

} // namespace

namespace DoneActions {

void openAndFinish(const Installer &model)
{
    const Installer::Work &work = model.work();
    perform(work.open, "open");
    report(work, Event::appOpened);
    perform(work.trash, "trash");
    report(work, Event::installerTrashed);
    perform(work.quit, "quit");
}

void trashAndQuit(const Installer &model)
{
    const Installer::Work &work = model.work();
    perform(work.trash, "trash");
    report(work, Event::installerTrashed);
    perform(work.quit, "quit");
}

} // namespace DoneActions
