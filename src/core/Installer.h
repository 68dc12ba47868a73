#pragma once
// The installer's model: what the window shows (the phase and the interface
// language) and what the install flow keeps between its steps. It lives on
// the GUI thread and reaches the outside world only through its Work record,
// apart from deleting the downloaded image itself.

#include "analytics/Event.h"
#include "runtime/Tasks.h"
#include "texts/InstallerLanguage.h"
#include "values/Failure.h"
#include "values/InstallerRelease.h"
#include "values/RawTexts.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>
#include <vector>

namespace InstallerPhases {

struct downloading {
    qint64 received = 0;
    qint64 total = 0; // 0 while unknown
    bool reconnecting = false;
    friend bool operator==(const downloading &, const downloading &) = default;
};

struct installing {
    double fraction = 0; // 0 to 1, never decreasing within one install
    // Compared as numbers: a not-a-number fraction equals nothing, not even itself.
    friend bool operator==(const installing &, const installing &) = default;
};

enum class Problem { offline, download, unverified, notOurs, replace, notAllowed };

struct done {
    bool alreadyThere = false;
    friend bool operator==(const done &, const done &) = default;
};

struct failed {
    Problem problem = Problem::offline;
    friend bool operator==(const failed &, const failed &) = default;
};

struct language {
    friend bool operator==(const language &, const language &) = default;
};
struct welcome {
    friend bool operator==(const welcome &, const welcome &) = default;
};
struct asking {
    friend bool operator==(const asking &, const asking &) = default;
};
struct cancelled {
    friend bool operator==(const cancelled &, const cancelled &) = default;
};

using Variant = std::variant<downloading, installing, done, failed, language, welcome, asking, cancelled>;

} // namespace InstallerPhases

class Installer : public QObject {
    Q_OBJECT

public:
    using Release = InstallerRelease;
    using Problem = InstallerPhases::Problem;

    // What the window shows. A variant, so std::visit, std::get_if and
    // std::holds_alternative work on it; is<>() and as<>() are shorthands.
    class Phase : public InstallerPhases::Variant {
    public:
        using downloading = InstallerPhases::downloading;
        using installing = InstallerPhases::installing;
        using done = InstallerPhases::done;
        using failed = InstallerPhases::failed;
        using language = InstallerPhases::language;
        using welcome = InstallerPhases::welcome;
        using asking = InstallerPhases::asking;
        using cancelled = InstallerPhases::cancelled;

        Phase() : InstallerPhases::Variant(language{}) {}
        template <typename Case>
            requires std::is_constructible_v<InstallerPhases::Variant, Case>
        Phase(Case value) : InstallerPhases::Variant(std::move(value)) {}

        template <typename Case>
        bool is() const { return std::holds_alternative<Case>(*this); }
        template <typename Case>
        const Case *as() const { return std::get_if<Case>(this); }

        friend bool operator==(const Phase &a, const Phase &b)
        {
            return static_cast<const InstallerPhases::Variant &>(a) == static_cast<const InstallerPhases::Variant &>(b);
        }
        // Phases have no order; saying so keeps the meta-type system from looking for one.
        friend bool operator<(const Phase &, const Phase &) = delete;
    };

    // The step a failure happened at, or the one named when the user quits early.
    enum class Step { download = 0, install = 1, open = 2 };
    // The step's text in analytics.
    static constexpr auto stepNames = rawTexts<Step>({
        {Step::download, "download"},
        {Step::install, "install"},
        {Step::open, "open"},
    });
    static constexpr auto allSteps = stepNames.cases();
    static int rawValue(Step step) { return int(step); }
    static std::optional<Step> stepFromRawValue(int raw);
    static QString name(Step step) { return stepNames.rawValue(step); }

    // The nine operations through which the model acts. All are called on the
    // GUI thread; the asynchronous ones resume their caller there and call
    // their callbacks there.
    struct Work {
        std::function<QCoro::Task<Release>(std::stop_token)> release;
        std::function<QCoro::Task<bool>(QString latestVersion)> isInstalled;
        std::function<QCoro::Task<QUrl>(QUrl imageURL, std::function<void(qint64 received, qint64 total)> progress,
                                        std::function<void()> reconnecting, std::stop_token)>
            download;
        std::function<QCoro::Task<void>(QUrl imageFile, Release, std::function<void(double)> progress,
                                        std::function<void(Placement::Answer)> answered, std::stop_token)>
            install;
        std::function<void()> open;
        std::function<void()> trash;
        std::function<void()> quit;
        std::function<void(InstallerAnalytics::Event, InstallerAnalytics::Details)> track;
        std::function<void(InstallerLanguage)> keepLanguage;
    };

    // Milliseconds on a monotonic clock; durations in events are read from it.
    using Clock = std::function<qint64()>;

    // The download milestones, in per cent.
    static constexpr std::array<int, 3> marks{25, 50, 75};
    // The root of the product's web site.
    static QUrl siteURL();

    explicit Installer(Work work, QObject *parent = nullptr);
    ~Installer() override;

    const Phase &phase() const { return m_phase; }
    InstallerLanguage language() const { return m_language; }
    // Called by the language picker after it set the program-wide language.
    void setLanguage(InstallerLanguage language);

    const std::optional<Release> &release() const { return m_release; }
    qint64 imageSize() const { return m_imageSize; }
    const Work &work() const { return m_work; }
    const std::optional<Tasks::Handle> &running() const { return m_running; }
    Step failedAt() const { return m_failedAt; }
    bool opened() const { return m_opened; }
    // Test-and-set as "opened" goes (after the first frame, or by start()), so it goes out once.
    void setOpened(bool opened) { m_opened = opened; }
    const QSet<int> &marksTold() const { return m_marksTold; }

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The progress sent with events: 100 while installing or done; while
    // downloading with a known size, the whole per cent received; else 0.
    int percent() const { return percent(m_phase); }
    static int percent(const Phase &phase);
    // The step the current phase belongs to.
    Step currentStep() const { return step(m_phase, m_failedAt); }
    static Step step(const Phase &phase, Step failedAt);

    // The text as an https address with a host, or none.
    static std::optional<QUrl> httpsURL(const QString &text);
    // Where the window's disk-image link points: the release's image, else the site.
    QUrl diskImageURL() const;

    // Why a flow failed, for analytics, and what the user is told about a
    // failed install.
    static QString reason(std::exception_ptr error);
    static Problem problem(std::exception_ptr error);
    // Whether the problem is the check's: the image or the application in it
    // is not proven to be the maker's (the check step failed, "verify_failed"
    // goes out); otherwise the download or the copy failed.
    static bool isVerification(Problem problem);

    // The window's and the delegate's actions.
    void confirmLanguage();
    void start();
    void cancel();
    void reportClosedEarly();
    // The program is ending: every flow gives up at its next step and removes
    // what it made (a running install's copies and mount, the downloaded
    // image), without a change of phase or an event.
    void stopWork();
    // Whether a flow, stopped or not, has not yet ended.
    bool working() const;

signals:
    // Emitted on every assignment, also of an equal value.
    void phaseChanged(const Installer::Phase &phase);
    void languageChanged(InstallerLanguage language);

private:
    struct Flow;

    QCoro::Task<> run(std::shared_ptr<Flow> flow);
    void setPhase(Phase phase);
    void track(InstallerAnalytics::Event event, InstallerAnalytics::Details details = {});
    void fail(Problem problem);
    void tellMarks();
    // Deletes the downloaded image on a worker, away from the window's thread.
    static QCoro::Task<> discard(QUrl file);
    bool isCurrent(const std::shared_ptr<Flow> &flow) const { return flow == m_flow; }

    void downloadProgressed(const std::shared_ptr<Flow> &flow, qint64 received, qint64 total);
    void downloadReconnecting(const std::shared_ptr<Flow> &flow);
    void installProgressed(const std::shared_ptr<Flow> &flow, double fraction);
    void adminAnswered(const std::shared_ptr<Flow> &flow, Placement::Answer answer);

    Phase m_phase;
    InstallerLanguage m_language;
    std::optional<Release> m_release;
    qint64 m_imageSize = 0;
    Work m_work;
    std::optional<Tasks::Handle> m_running;
    // Every flow started that may not have ended yet; a cancelled flow may
    // still be tidying up.
    std::vector<Tasks::Handle> m_flows;
    Step m_failedAt = Step::download;
    bool m_opened = false;
    QSet<int> m_marksTold;

    // The flow whose reports count; cleared with running.
    std::shared_ptr<Flow> m_flow;
    Clock m_clock;
};
