/*
 * Locks the Applications folder for this object's lifetime, setting leftovers aside at
 * construction and leaving their slower removal to finish.
 */
#include "pipeline/RunningInstaller.h"

#include "pipeline/Leftovers.h"
#include "platform/files/FolderLock.h"

RunningInstaller::RunningInstaller(const QString &applications, const std::stop_token &stop)
    : m_applications(std::make_unique<FolderLock>(applications))
{
    // When the folder can't be taken alone, m_aside stays empty and finish removes nothing there.
    if (m_applications->takeAlone())
        m_aside = Leftovers::setAside(applications);
    m_marked = m_applications->share(stop);
}

RunningInstaller::~RunningInstaller() = default;

void RunningInstaller::finish(const QString &temporaryFolder, const QString &hdiutil,
                              const std::stop_token &stop) const
{
    Leftovers::removeAll(m_aside, stop);
    Leftovers::finishTemporary(temporaryFolder, hdiutil, stop);
}
