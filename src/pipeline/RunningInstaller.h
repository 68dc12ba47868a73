#pragma once
// This run's mark on the Applications folder, where an install works beside
// the installed copy. Every running installer holds that folder shared for
// as long as it runs, and the system lets go when the process ends, however
// it ends. So whatever an install left there while no installer holds it
// belongs to a run that is over, and the first to hold it alone sets it aside
// (Leftovers) before any work of its own starts there. A run waits for its
// mark only while another sets leftovers aside (renames alone), and never
// goes on without it.
//
// In the temporary folder each run's items lie in a run folder of its own
// (RunFolder), which marks them without any wait; finish removes the folders
// of runs that are over.

#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>

class FolderLock;

class RunningInstaller {
public:
    // Marks the Applications folder as this run's, first setting leftovers
    // aside when no other installer holds it. Blocking until marked or until
    // stop is requested; never fails.
    explicit RunningInstaller(const QString &applications, const std::stop_token &stop = {});
    ~RunningInstaller();
    RunningInstaller(const RunningInstaller &) = delete;
    RunningInstaller &operator=(const RunningInstaller &) = delete;

    // The Applications folder is marked as this run's; false when a stop came
    // first or the folder could not be opened.
    bool marked() const { return m_marked; }

    // Removes what was set aside, then the run folders of runs that are over
    // in temporaryFolder (hdiutil detaches their images). Blocking, for as
    // long as that takes or until stop is requested: what is left then is
    // finished at a later start. Nothing of this run's waits for it.
    void finish(const QString &temporaryFolder, const QString &hdiutil, const std::stop_token &stop = {}) const;

private:
    std::unique_ptr<FolderLock> m_applications;
    QStringList m_aside;
    bool m_marked = false;
};
