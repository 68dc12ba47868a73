// The size walk of a copy under a descriptor limit a desktop program often
// has, over a tree far wider than that limit.

#include "PlacementFixtures.h"

#include "pipeline/CopyApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

TEST(CopySize, AWideTreeIsMeasuredInFullUnderATightDescriptorLimit)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath("Wide.app");
    constexpr int folders = 1000;
    for (int i = 0; i < folders; ++i) {
        const QString folder = bundle + QStringLiteral("/Contents/Resources/F%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(folder + "/Inner"));
        QFile file(folder + "/Inner/item");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }

    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for what is open now and a handful more, far fewer than the folders.
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(openDescriptors() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const qint64 size = Placement::byteSize(QUrl::fromLocalFile(bundle));
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(size, 5 * folders);
}

} // namespace
