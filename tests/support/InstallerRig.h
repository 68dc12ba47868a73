/*
 * Gives an Installer coroutines that a test steers through plain fields. make() builds the model
 * from work(), whose functions read the answers as each call reaches them and append what they
 * were given to the records, so a test sets the answers, starts the flow and then reads the
 * records. Held calls each leave a gate in the records for the test to open. Time is a number that
 * only the operations and the test advance. The functions refer to the rig, so it must outlive the
 * installer.
 */
#pragma once
// Substitute operations for the Installer model: they answer at once or when
// the test opens their gate, record every call, and write real files for the
// downloaded image so a test can see whether the model deleted them.

#include "core/Installer.h"
#include "runtime/Tasks.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace InstallerTest {

using Event = InstallerAnalytics::Event;
using Details = InstallerAnalytics::Details;
using Detail = InstallerAnalytics::Detail;
using Phase = Installer::Phase;

// An answer that waits until the test opens it. Opening resumes the waiting
// operation right away, on the test's own (GUI) thread.
class Gate {
public:
    // Marked open first, so a later wait passes straight through. The handle is cleared before
    // resuming, so opening twice cannot resume the same coroutine twice.
    void open()
    {
        m_open = true;
        if (auto waiting = std::exchange(m_waiting, nullptr))
            waiting.resume();
    }

    // The awaiter refers to the gate, so copies of it still wait on this gate.
    struct Wait {
        Gate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { gate->m_waiting = waiting; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }

private:
    bool m_open = false;
    // Room for one waiter: a second one suspended on the same gate would replace the first, which
    // would then never resume.
    std::coroutine_handle<> m_waiting;
};

// Compares by value, so a test can check a whole list of events with ==.
struct Tracked {
    Event event;
    Details details;
    friend bool operator==(const Tracked &, const Tracked &) = default;
};

inline Tracked tracked(Event event, Details details = {}) { return {event, std::move(details)}; }

inline Installer::Release release(QString url = QStringLiteral("https://downloads.example.com/Ombrel-2.1.0.dmg"))
{
    return {QStringLiteral("2.1.0"), QStringLiteral("2.0.0"), std::move(url), QStringLiteral("ab12")};
}

std::string describe(const Phase &phase);

// Keeps the callbacks and stop token, so a test can report progress or look for cancellation while
// the download is held.
struct DownloadCall {
    QUrl url;
    std::function<void(qint64, qint64)> progress;
    std::function<void()> reconnecting;
    std::stop_token stop;
    std::shared_ptr<Gate> gate;
    // Where the image goes; nothing exists there until the download succeeds.
    QString file;
};

struct InstallCall {
    QUrl file;
    Installer::Release release;
    std::function<void(double)> progress;
    std::function<void(Placement::Answer)> answered;
    std::shared_ptr<Gate> gate;
    std::stop_token stop;
};

// How a download ends once its reports are made.
enum class DownloadEnd {
    returnsFile,        // at once
    afterGate,          // when the test opens its gate (ignores cancellation)
    whenCancelled,      // throws as soon as its stop token is stopped, like the live one
};

class Rig {
public:
    // Answers.
    std::function<Installer::Release()> releaseAnswer = [] { return release(); };
    // When set, each call adds its own gate to releaseGates and waits there.
    bool holdRelease = false;
    bool installed = false;
    bool holdIsInstalled = false;
    std::vector<std::pair<qint64, qint64>> downloadReports;
    DownloadEnd downloadEnd = DownloadEnd::returnsFile;
    // Thrown after any wait has ended and before the image is written.
    std::exception_ptr downloadError;
    // Added to the clock after all the reports, so those reports see the time at which the
    // download began.
    qint64 downloadMillis = 0;
    std::vector<double> installReports;
    // When empty, the answered callback is not called.
    std::optional<Placement::Answer> adminAnswer;
    std::exception_ptr installError;
    bool holdInstall = false;
    // The install waits until its stop token is stopped, then throws, like the live one.
    bool installUntilStopped = false;
    qint64 installMillis = 0;

    // What happened.
    std::vector<Tracked> events;
    std::vector<Phase> phases;
    std::vector<std::shared_ptr<Gate>> releaseGates;
    std::vector<std::shared_ptr<Gate>> isInstalledGates;
    int releaseCalls = 0;
    std::vector<QString> isInstalledCalls;
    std::vector<DownloadCall> downloads;
    std::vector<InstallCall> installs;
    std::vector<InstallerLanguage> kept;
    // Events, kept languages and phases in the order they happened.
    std::vector<std::string> log;
    // The installer's clock reads this; it does not follow real time.
    qint64 clock = 1'000'000;

    // Deleted with its files when the rig goes.
    QTemporaryDir folder;

    Installer::Work work()
    {
        Installer::Work work;
        // After a wait the captured pointer is read through the lambda object itself, so the Work
        // holding it must still exist when the gate opens.
        work.release = [this](std::stop_token) -> QCoro::Task<Installer::Release> {
            ++releaseCalls;
            if (holdRelease) {
                auto gate = std::make_shared<Gate>();
                releaseGates.push_back(gate);
                co_await gate->wait();
            }
            // Asked for only after the gate opens, so a test can change the answer while the call
            // is held, or have the function throw.
            co_return releaseAnswer();
        };
        work.isInstalled = [this](QString latest) -> QCoro::Task<bool> {
            isInstalledCalls.push_back(latest);
            if (holdIsInstalled) {
                auto gate = std::make_shared<Gate>();
                isInstalledGates.push_back(gate);
                co_await gate->wait();
            }
            co_return installed;
        };
        work.download = [this](QUrl url, std::function<void(qint64, qint64)> progress, std::function<void()> reconnecting,
                               std::stop_token stop) -> QCoro::Task<QUrl> {
            // Taken before the record is added, so the files are image-0.dmg, image-1.dmg and so
            // on, and a retry does not reuse a name.
            const size_t index = downloads.size();
            const QString file = folder.filePath(QStringLiteral("image-%1.dmg").arg(index));
            downloads.push_back({url, progress, reconnecting, stop, std::make_shared<Gate>(), file});
            // A copy of the pointer, because another download may make the vector reallocate while
            // this one waits.
            const auto gate = downloads[index].gate;
            for (auto [received, total] : downloadReports)
                progress(received, total);
            clock += downloadMillis;
            if (downloadEnd == DownloadEnd::afterGate) {
                co_await gate->wait();
            } else if (downloadEnd == DownloadEnd::whenCancelled) {
                // Uses the call's own stop token. The hour is far beyond the 5 seconds finish()
                // allows, so a flow that is never stopped fails there.
                auto untilStopped = Tasks::sleep(std::chrono::hours(1), stop);
                co_await untilStopped;
            }
            if (downloadError)
                std::rethrow_exception(downloadError);
            // A real file, so that fileExists() shows whether the model removed it.
            QFile image(file);
            image.open(QIODevice::WriteOnly);
            image.write("image");
            co_return QUrl::fromLocalFile(file);
        };
        work.install = [this](QUrl file, Installer::Release release, std::function<void(double)> progress,
                              std::function<void(Placement::Answer)> answered,
                              std::stop_token stop) -> QCoro::Task<void> {
            installs.push_back({file, release, progress, answered, std::make_shared<Gate>(), stop});
            const auto gate = installs.back().gate;
            // The order is fixed: progress, the admin answer, the clock, the gate, the wait for a
            // stop, then the error. With both holds set, the gate has to open before the stop is
            // awaited.
            for (double fraction : installReports)
                progress(fraction);
            if (adminAnswer)
                answered(*adminAnswer);
            clock += installMillis;
            if (holdInstall)
                co_await gate->wait();
            if (installUntilStopped) {
                auto untilStopped = Tasks::sleep(std::chrono::hours(1), stop);
                co_await untilStopped;
            }
            if (installError)
                std::rethrow_exception(installError);
        };
        // These three do nothing and leave no record.
        work.open = [] {};
        work.trash = [] {};
        work.quit = [] {};
        work.track = [this](Event event, Details details) {
            // The log takes only the event's name; its details are in events.
            log.push_back(InstallerAnalytics::rawValue(event).toStdString());
            events.push_back({event, std::move(details)});
        };
        work.keepLanguage = [this](InstallerLanguage language) {
            log.push_back("keep " + language.rawValue().toStdString());
            kept.push_back(language);
        };
        return work;
    }

    std::unique_ptr<Installer> make()
    {
        auto installer = std::make_unique<Installer>(work());
        installer->setClock([this] { return clock; });
        // Connected before the caller gets the installer, so each phase change from then on is
        // recorded. No context object is given, so the connection lasts until the installer is
        // destroyed.
        QObject::connect(installer.get(), &Installer::phaseChanged,
                         [this](const Phase &phase) {
                             log.push_back(describe(phase));
                             phases.push_back(phase);
                         });
        return installer;
    }

    // Starts a flow and turns the event loop until it has ended.
    void runFlow(Installer &installer)
    {
        installer.start();
        // A copy of the handle, so the wait does not depend on what the model keeps in running().
        // start() must have left a flow there, as it is dereferenced unchecked.
        const Tasks::Handle flow = *installer.running();
        finish(flow);
    }

    // The assertion returns from this function only, so after a timeout the test itself carries on
    // unless it checks for the failure.
    static void finish(const Tasks::Handle &flow)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return flow.isFinished(); }, 5000)) << "the flow did not end";
    }

    // An index with no recorded download throws instead of giving false.
    bool fileExists(size_t download) const { return QFile::exists(downloads.at(download).file); }
};

// Readable failures for phases.
inline std::string describe(const Phase &phase)
{
    // Tests may compare these texts through the log, so their form matters: a fraction of 0.5
    // reads "installing(0.500000)". A phase type without its own branch would come out as
    // "cancelled".
    return std::visit(
        [](const auto &p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Phase::downloading>)
                return "downloading(" + std::to_string(p.received) + ", " + std::to_string(p.total) + ", " +
                       (p.reconnecting ? "true" : "false") + ")";
            else if constexpr (std::is_same_v<P, Phase::installing>)
                return "installing(" + std::to_string(p.fraction) + ")";
            else if constexpr (std::is_same_v<P, Phase::done>)
                return std::string("done(") + (p.alreadyThere ? "true" : "false") + ")";
            else if constexpr (std::is_same_v<P, Phase::failed>)
                return "failed(" + std::to_string(int(p.problem)) + ")";
            else if constexpr (std::is_same_v<P, Phase::language>)
                return "language";
            else if constexpr (std::is_same_v<P, Phase::welcome>)
                return "welcome";
            else if constexpr (std::is_same_v<P, Phase::asking>)
                return "asking";
            else
                return "cancelled";
        },
        static_cast<const InstallerPhases::Variant &>(phase));
}

inline std::string describe(const Tracked &t)
{
    std::string text = InstallerAnalytics::rawValue(t.event).toStdString() + " {";
    // Sorted so that equal details give equal text whatever order the container yields. Names are
    // quoted and counts are bare, as in a="x" n=3.
    QStringList keys = t.details.keys();
    keys.sort();
    for (const QString &key : keys) {
        const Detail d = *t.details.constFind(key);
        text += " " + key.toStdString() + "=" +
                (d.isName() ? '"' + d.nameValue().toStdString() + '"' : std::to_string(d.countValue()));
    }
    return text + " }";
}

} // namespace InstallerTest

// GoogleTest printers for the values the tests compare.
namespace InstallerPhases {
// GoogleTest finds printers by the namespace of the argument, which is why they are spread over
// different namespaces.
inline void PrintTo(const InstallerPhases::Variant &phase, std::ostream *out)
{
    *out << InstallerTest::describe(Installer::Phase(phase));
}
} // namespace InstallerPhases
inline void PrintTo(const Installer::Phase &phase, std::ostream *out) { *out << InstallerTest::describe(phase); }
namespace InstallerTest {
inline void PrintTo(const Tracked &t, std::ostream *out) { *out << describe(t); }
} // namespace InstallerTest
