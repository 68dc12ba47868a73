// The model's fields, nested types and small computed values.

#include "support/InstallerRig.h"

#include "platform/net/URLError.h"
#include "values/DecodingError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace InstallerTest;
using Problem = Installer::Problem;
using Step = Installer::Step;

namespace {

// These starting values are what the screens rely on before any flow has run. In particular,
// failedAt already holds a step, and the image link has a usable fallback while there is no
// release.
TEST(InstallerModel, NewModelWaitsOnTheLanguageScreen)
{
    Rig rig;
    auto installer = rig.make();

    EXPECT_EQ(installer->phase(), Phase(Phase::language{}));
    EXPECT_EQ(installer->language(), InstallerLanguage::current());
    EXPECT_EQ(installer->failedAt(), Step::download);
    EXPECT_EQ(installer->imageSize(), 0);
    EXPECT_FALSE(installer->release().has_value());
    EXPECT_FALSE(installer->running().has_value());
    EXPECT_FALSE(installer->opened());
    EXPECT_TRUE(installer->marksTold().isEmpty());
    EXPECT_EQ(installer->diskImageURL(), Installer::siteURL());

    // Gives the event loop a turn, so that work queued by the constructor would show. Creating a
    // model must neither send events nor ask for a release.
    QTest::qWait(0);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(rig.releaseCalls, 0);
}

// Assigning an equal value still notifies: two identical assignments give two signals, and
// confirming twice gives two welcome phases. Listeners must cope with repeats, and a shortcut that
// skips equal values would break this.
TEST(InstallerModel, PhaseAndLanguageArePublishedOnEveryAssignment)
{
    Rig rig;
    auto installer = rig.make();
    std::vector<InstallerLanguage> languages;
    QObject::connect(installer.get(), &Installer::languageChanged,
                     [&](InstallerLanguage language) { languages.push_back(language); });

    installer->setLanguage(InstallerLanguage::ja);
    installer->setLanguage(InstallerLanguage::ja);
    installer->confirmLanguage();
    installer->confirmLanguage();

    EXPECT_EQ(languages, (std::vector<InstallerLanguage>{InstallerLanguage::ja, InstallerLanguage::ja}));
    EXPECT_EQ(installer->language(), InstallerLanguage::ja);
    EXPECT_EQ(rig.phases, (std::vector<Phase>{Phase::welcome{}, Phase::welcome{}}));
}

TEST(InstallerModel, PhasesAreEqualOnlyInCaseAndPayload)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Phase(Phase::downloading{1, 2, false}), Phase(Phase::downloading{1, 2, false}));
    EXPECT_NE(Phase(Phase::downloading{1, 2, false}), Phase(Phase::downloading{1, 2, true}));
    // The payload is compared as an ordinary double, and NaN differs from itself, so two such
    // phases are unequal. Any search or comparison of phases inherits this.
    EXPECT_NE(Phase(Phase::installing{nan}), Phase(Phase::installing{nan}));
    EXPECT_EQ(Phase(Phase::installing{0.5}), Phase(Phase::installing{0.5}));
    EXPECT_NE(Phase(Phase::done{true}), Phase(Phase::done{false}));
    EXPECT_NE(Phase(Phase::failed{Problem::replace}), Phase(Phase::failed{Problem::notAllowed}));
    EXPECT_NE(Phase(Phase::welcome{}), Phase(Phase::asking{}));
    EXPECT_EQ(Phase(Phase::cancelled{}), Phase(Phase::cancelled{}));
    // A default-constructed phase is the language screen, the same one a new model starts on.
    EXPECT_EQ(Phase(), Phase(Phase::language{}));
}

// While downloading, the percent is the received share rounded down and kept within 0 to 100; an
// unknown or negative total gives 0. So 499 of 1000 is 49 and 999 of 1000 is 99, and 100 is not
// shown early. The huge count matters because multiplying it by 100 as a 64-bit integer would
// exceed the limit of about 9.2 quintillion. Installing and done count as 100, the other phases as
// 0.
TEST(InstallerModel, PercentFollowsThePhase)
{
    struct Case {
        Phase phase;
        int percent;
    };
    const Case cases[] = {
        {Phase::downloading{500, 0, false}, 0},
        {Phase::downloading{499, 1000, false}, 49},
        {Phase::downloading{29, 100, false}, 28}, // 0.29 * 100 is just below 29
        {Phase::downloading{999, 1000, true}, 99},
        {Phase::downloading{1000, 1000, false}, 100},
        {Phase::downloading{0, 1000, false}, 0},
        {Phase::downloading{7, -1, false}, 0},
        {Phase::downloading{5'000'000'000'000'000'000, 1, false}, 100}, // beyond its total: no overflow
        {Phase::downloading{-5, 10, false}, 0},
        {Phase::installing{0}, 100},
        {Phase::done{true}, 100},
        {Phase::failed{Problem::replace}, 0},
        {Phase::cancelled{}, 0},
        {Phase::language{}, 0},
        {Phase::asking{}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Installer::percent(c.phase), c.percent) << describe(c.phase);
}

// In the rows that should ignore failedAt, it is set to a step other than the expected one, so
// reading it by mistake would fail. The failed phase alone takes its step from there, as its own
// payload names a problem and not a step.
TEST(InstallerModel, CurrentStepFollowsThePhase)
{
    struct Case {
        Phase phase;
        Step failedAt;
        Step step;
    };
    const Case cases[] = {
        {Phase::language{}, Step::install, Step::download},
        {Phase::welcome{}, Step::install, Step::download},
        {Phase::asking{}, Step::install, Step::download},
        {Phase::downloading{}, Step::install, Step::download},
        {Phase::cancelled{}, Step::install, Step::download},
        {Phase::installing{0.4}, Step::download, Step::install},
        {Phase::done{false}, Step::download, Step::open},
        {Phase::failed{Problem::replace}, Step::install, Step::install},
        {Phase::failed{Problem::offline}, Step::download, Step::download},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Installer::step(c.phase, c.failedAt), c.step) << describe(c.phase);
}

TEST(InstallerModel, StepsHaveRawValuesAndNames)
{
    EXPECT_EQ(Installer::rawValue(Step::download), 0);
    EXPECT_EQ(Installer::rawValue(Step::install), 1);
    EXPECT_EQ(Installer::rawValue(Step::open), 2);
    // Conversion from a number is checked: values on either side of the range 0 to 2 give no step
    // instead of an invalid enum value.
    EXPECT_EQ(Installer::stepFromRawValue(1), Step::install);
    EXPECT_EQ(Installer::stepFromRawValue(3), std::nullopt);
    EXPECT_EQ(Installer::stepFromRawValue(-1), std::nullopt);
    EXPECT_EQ(Installer::name(Step::download), "download");
    EXPECT_EQ(Installer::name(Step::install), "install");
    EXPECT_EQ(Installer::name(Step::open), "open");
}

// Both the scheme and the host are required. The refused list includes near misses: https with an
// empty host, https followed by a bare path, and a host with a space in it. A port, a user name, a
// query or a numeric address is no obstacle.
TEST(InstallerModel, HttpsURLAcceptsOnlyHttpsAddressesWithAHost)
{
    const char *accepted[] = {
        "https://downloads.example.com/Ombrel.dmg",
        "HTTPS://downloads.example.com/Ombrel.dmg",
        "HtTpS://example.com",
        "https://user@example.com:8443/a/b.dmg?x=1#f",
        "https://127.0.0.1:47443/Ombrel.dmg",
    };
    for (const char *text : accepted) {
        const auto url = Installer::httpsURL(QString::fromUtf8(text));
        ASSERT_TRUE(url.has_value()) << text;
        // The scheme is matched without regard to case and comes back in lower case, as QUrl
        // stores it, so callers can compare it directly.
        EXPECT_EQ(url->scheme(), "https") << text;
    }
    EXPECT_EQ(Installer::httpsURL("https://example.com/a.dmg?x=1")->query(), "x=1");

    const char *refused[] = {
        "http://downloads.example.com/Ombrel.dmg",
        "ftp://example.com/Ombrel.dmg",
        "file:///tmp/Ombrel.dmg",
        "https:///Ombrel.dmg",
        "https://",
        "https:Ombrel.dmg",
        "/downloads/Ombrel.dmg",
        "Ombrel.dmg",
        "not a url at all",
        "https://exa mple.com/x",
        "",
    };
    for (const char *text : refused)
        EXPECT_EQ(Installer::httpsURL(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(InstallerModel, DiskImageURLFollowsTheLastFetchedRelease)
{
    Rig rig;
    // With a current copy installed, each run ends after the release was fetched, so the link can
    // be checked without a download.
    rig.installed = true;
    auto installer = rig.make();
    EXPECT_EQ(installer->diskImageURL(), Installer::siteURL());
    EXPECT_EQ(Installer::siteURL().scheme(), "https");

    rig.runFlow(*installer);
    EXPECT_EQ(installer->diskImageURL(), QUrl("https://downloads.example.com/Ombrel-2.1.0.dmg"));

    rig.releaseAnswer = [] { return release(QStringLiteral("http://downloads.example.com/Ombrel-2.1.0.dmg")); };
    rig.runFlow(*installer);
    EXPECT_EQ(installer->diskImageURL(), Installer::siteURL());

    // A failed fetch keeps the last release.
    rig.releaseAnswer = [] { return release(); };
    // Puts an https release back before the failing fetch. Without this step the last release
    // would be the http one, and the expected link could not be told from the fallback to the
    // site.
    rig.runFlow(*installer);
    rig.releaseAnswer = []() -> Installer::Release { throw URLError(URLError::cannotFindHost); };
    rig.runFlow(*installer);
    EXPECT_EQ(installer->diskImageURL(), QUrl("https://downloads.example.com/Ombrel-2.1.0.dmg"));
}

// These are the general mappings, and they work on any thrown value, even a plain int. The install
// flow sends other words for some of them: unverified goes out as checksum, and not_ours and older
// as signature. Changing a name here therefore does not change those events.
TEST(InstallerModel, ErrorsMapToReasonsAndProblems)
{
    struct Case {
        std::exception_ptr error;
        const char *reason;
        Problem problem;
    };
    // The generic parameter keeps each value's own type, so the mappings see the concrete error as
    // if it had just been thrown.
    const auto e = [](auto value) { return std::make_exception_ptr(value); };
    const Case cases[] = {
        {e(AppInstall::Error(AppInstall::Failure::download)), "download", Problem::download},
        {e(AppInstall::Error(AppInstall::Failure::unverified)), "unverified", Problem::unverified},
        {e(AppInstall::Error(AppInstall::Failure::mount)), "mount", Problem::replace},
        {e(AppInstall::Error(AppInstall::Failure::notOurs)), "not_ours", Problem::notOurs},
        {e(AppInstall::Error(AppInstall::Failure::older)), "older", Problem::notOurs},
        {e(AppInstall::Error(AppInstall::Failure::replace)), "replace", Problem::replace},
        {e(Placement::NotAllowed{}), "not_allowed", Problem::notAllowed},
        {e(URLError(URLError::notConnectedToInternet)), "network_-1009", Problem::replace},
        {e(URLError(URLError::serverCertificateUntrusted)), "network_-1202", Problem::replace},
        {e(URLError(42)), "network_42", Problem::replace},
        {e(CancellationError()), "other", Problem::replace},
        {e(DecodingError(DecodingError::Kind::typeMismatch, "url")), "other", Problem::replace},
        {e(std::runtime_error("x")), "other", Problem::replace},
        {e(7), "other", Problem::replace},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Installer::reason(c.error), c.reason);
        EXPECT_EQ(Installer::problem(c.error), c.problem) << c.reason;
    }
}

} // namespace
