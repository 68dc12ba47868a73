#include "pipeline/RunningInstaller.h"

#include "pipeline/Leftovers.h"
#include "platform/files/FolderLock.h"

RunningInstaller::RunningInstaller(const QString &applications, const QString &temporaryFolder,
                                   const QString &hdiutil, std::chrono::milliseconds patience)
    : m_applications(std::make_unique<FolderLock>(applications)),
      m_temporary(std::make_unique<FolderLock>(temporaryFolder))
{
    if (m_temporary->takeAlone())
        Leftovers::finishTemporary(temporaryFolder, hdiutil);
    m_temporary->share(patience);
    if (m_applications->takeAlone())
        Leftovers::finishApplications(applications);
    m_applications->share(patience);
}

RunningInstaller::~RunningInstaller() = default;
