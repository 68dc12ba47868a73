#include "pipeline/CopyApp.h"

#include "deployment/Deployment.h"
#include "pipeline/Failure.h"
#include "pipeline/ImageChecks.h"
#include "platform/Tasks.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>

namespace Placement {

using namespace std::chrono_literals;

QCoro::Task<> copyApp(QUrl source, QUrl destination, Verify verify, Progress progress)
{
    const double total = double(std::max<qint64>(co_await Tasks::background([source] { return byteSize(source); }), 1));

    std::stop_source sampler;
    watchCopy(destination, total, progress, sampler.get_token());

    std::exception_ptr failure;
    try {
        co_await Tasks::background([source, destination, verify] { ditto(source, destination, verify); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await Tasks::background([destination] { remove(destination); });
        sampler.request_stop();
        std::rethrow_exception(failure);
    }
    progress(0.9);
    sampler.request_stop();
}

QCoro::Task<> watchCopy(QUrl destination, double total, Progress progress, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const qint64 copied = co_await Tasks::background([destination] { return byteSize(destination); });
        // The copy may have finished while the walk ran; a late sample is
        // harmless (at most 0.85) but there is no need to send one.
        if (stop.stop_requested())
            co_return;
        progress(0.35 + 0.5 * std::min(1.0, double(copied) / total));
        try {
            co_await Tasks::sleep(200ms, stop);
        } catch (const CancellationError &) {
        }
    }
}

qint64 byteSize(const QUrl &folder)
{
    qint64 sum = 0;
    QDirIterator items(folder.toLocalFile(),
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QFileInfo item = items.nextFileInfo();
        if (item.isFile() && !item.isSymLink())
            sum += item.size();
    }
    return sum;
}

void ditto(const QUrl &source, const QUrl &destination, const Verify &verify)
{
    if (!AppInstall::run(QString::fromUtf8(Deployment::dittoProgram),
                         {QStringLiteral("--noqtn"), source.toLocalFile(), destination.toLocalFile()}))
        throw AppInstall::Failure::replace;
    if (!verify(destination))
        throw AppInstall::Failure::notOurs;
}

} // namespace Placement
