#pragma once
// This run's mark on the two folders an install works in. Every running
// installer holds the Applications folder and the temporary folder shared
// for as long as it runs, and the system lets go when the process ends,
// however it ends. So whatever an install left on a folder that no installer
// holds belongs to a run that is over, and the first to hold that folder
// alone finishes it (Leftovers) before any work of its own starts there.

#include <QString>

#include <chrono>
#include <memory>

class FolderLock;

class RunningInstaller {
public:
    // Blocking, for as long as the leftovers take; never fails. patience
    // bounds the wait for another installer that is finishing leftovers: the
    // run then goes on without its mark on that folder.
    // hdiutil detaches the images of runs that are over.
    RunningInstaller(const QString &applications, const QString &temporaryFolder, const QString &hdiutil,
                     std::chrono::milliseconds patience = std::chrono::seconds(30));
    ~RunningInstaller();
    RunningInstaller(const RunningInstaller &) = delete;
    RunningInstaller &operator=(const RunningInstaller &) = delete;

private:
    std::unique_ptr<FolderLock> m_applications;
    std::unique_ptr<FolderLock> m_temporary;
};
