// The window's derived state and header texts, over every phase, problem,
// step and language.
#include "texts/InstallerStrings.h"
#include "window/PhaseTexts.h"
#include "window/ScreenState.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Feeds the installer's phases to the functions that derive what the window shows: the screen's
// key, the three checklist marks, whether cancelling is possible, the bar's fraction, the download
// notes and the header's texts. The phase goes in as an argument and the result is compared with a
// table, so no window is opened. The notes and header texts also depend on the program-wide
// language, which CurrentLanguage sets for a scope and puts back to English. Tests without such a
// guard count on English being current.
const InstallerPhases::Problem allProblems[] = {
    InstallerPhases::Problem::offline, InstallerPhases::Problem::download, InstallerPhases::Problem::unverified,
    InstallerPhases::Problem::notOurs, InstallerPhases::Problem::replace, InstallerPhases::Problem::notAllowed};


using Phase = Installer::Phase;
using Problem = Installer::Problem;
using Step = Installer::Step;
using L = InstallerLanguage;
using enum Mark;

// NaN is a fraction that fails every ordered comparison, so it shows which branch a function takes
// when no range matches.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Sets the program-wide language for one test and puts English back after.
struct CurrentLanguage {
    // Must be a named local variable. An unnamed temporary would be destroyed at the end of its
    // statement, and the checks after it would run in English again.
    explicit CurrentLanguage(L language) { L::setCurrent(language); }
    // Restores English and not the language that was set before, so guards are used one after
    // another and not nested.
    ~CurrentLanguage() { L::setCurrent(L::en); }
};

std::vector<Phase> everyPhase()
{
    // Eleven phases with their edge values: a download without a known total, one that is
    // reconnecting, and installing at 0, 1 and NaN. With the six problems added below, the list
    // has 17 entries.
    std::vector<Phase> phases{Phase::language{}, Phase::welcome{}, Phase::asking{},
                              Phase::downloading{0, 0, false}, Phase::downloading{5, 10, true},
                              Phase::installing{0}, Phase::installing{1}, Phase::installing{notANumber},
                              Phase::done{true}, Phase::done{false}, Phase::cancelled{}};
    for (Problem problem : allProblems)
        phases.push_back(Phase::failed{problem});
    return phases;
}

} // namespace

TEST(ScreenState, PhaseKeys)
{
    CurrentLanguage french(L::fr); // the key follows the model's language, not this one
    // Only the language screen has the language in its key, so picking another language there
    // gives a new key, such as "language-de".
    for (L::Code code : L::allCases)
        EXPECT_EQ(ScreenState::phaseKey(Phase::language{}, code), "language-" + L(code).rawValue());
    const std::pair<Phase, const char *> table[] = {
        {Phase::welcome{}, "welcome"},
        {Phase::asking{}, "installing"},
        {Phase::downloading{0, 0, false}, "installing"},
        {Phase::downloading{3, 9, true}, "installing"},
        {Phase::installing{0.5}, "installing"},
        {Phase::installing{notANumber}, "installing"},
        {Phase::done{true}, "done"},
        {Phase::done{false}, "done"},
        {Phase::failed{Problem::notAllowed}, "failed"},
        {Phase::cancelled{}, "cancelled"},
    };
    // Japanese is passed throughout, yet none of these keys carries it. Asking, downloading and
    // installing share one key, so moving between them doesn't count as another screen.
    for (const auto &[phase, key] : table)
        EXPECT_EQ(ScreenState::phaseKey(phase, L::ja), key);
    // The longest key is "language-en" with its 11 characters.
    for (const Phase &phase : everyPhase())
        EXPECT_LE(ScreenState::phaseKey(phase, L::en).size(), 11);
}

TEST(ScreenState, MarksOfEveryPhase)
{
    struct Case {
        Phase phase;
        Step failedAt;
        Marks marks;
    };
    // Marks stand in the order of the checklist rows. While installing, 0.35 is the limit:
    // 0.3499999 still has the second row at work, 0.35 itself moves on to the third. NaN lands on
    // the third row too, as it does with a test for being below 0.35, which is false for NaN. The
    // step matters only for failures; the welcome phase ignores Step::install.
    const Case table[] = {
        {Phase::language{}, Step::download, {todo, todo, todo}},
        {Phase::welcome{}, Step::install, {todo, todo, todo}},
        {Phase::asking{}, Step::download, {now, todo, todo}},
        {Phase::downloading{1, 2, false}, Step::download, {now, todo, todo}},
        {Phase::downloading{1, 2, true}, Step::download, {now, todo, todo}},
        {Phase::installing{0}, Step::download, {done, now, todo}},
        {Phase::installing{0.3499999}, Step::download, {done, now, todo}},
        {Phase::installing{-0.1}, Step::download, {done, now, todo}},
        {Phase::installing{0.35}, Step::download, {done, done, now}},
        {Phase::installing{1}, Step::download, {done, done, now}},
        {Phase::installing{1.5}, Step::download, {done, done, now}},
        {Phase::installing{notANumber}, Step::download, {done, done, now}},
        {Phase::done{true}, Step::download, {done, done, done}},
        {Phase::done{false}, Step::download, {done, done, done}},
        {Phase::cancelled{}, Step::download, {todo, todo, todo}},
    };
    for (const Case &c : table)
        EXPECT_EQ(ScreenState::marks(c.phase, c.failedAt), c.marks) << ScreenState::phaseKey(c.phase, L::en).toStdString();

    for (Problem problem : allProblems) {
        // A failure in the download step marks the first row, whatever the problem is.
        EXPECT_EQ(ScreenState::marks(Phase::failed{problem}, Step::download), (Marks{failed, todo, todo}));
        // After the download the problem picks the row, not the step: unverified and notOurs
        // belong to the second row, the others to the third. Offline at Step::install therefore
        // gives done, done, failed.
        const bool check = problem == Problem::unverified || problem == Problem::notOurs;
        const Marks later = check ? Marks{done, failed, todo} : Marks{done, done, failed};
        EXPECT_EQ(ScreenState::marks(Phase::failed{problem}, Step::install), later) << int(problem);
        EXPECT_EQ(ScreenState::marks(Phase::failed{problem}, Step::open), later) << int(problem);
    }
}

TEST(ScreenState, CancelOnlyWhileDownloadingAndNeverAgainstItsSurroundings)
{
    for (const Phase &phase : everyPhase()) {
        const bool downloading = phase.is<Phase::downloading>();
        EXPECT_EQ(ScreenState::cancelEnabled(phase), downloading);
        // The second argument can only take permission away: false wins even while downloading,
        // and true would not allow cancelling in another phase.
        EXPECT_FALSE(ScreenState::cancelEnabled(phase, false));
    }
}

TEST(ScreenState, BarFraction)
{
    // The download fills the first 0.7 of the bar and installing the other 0.3: 50 of 100 gives
    // 0.5 * 0.7 = 0.35, and installing at 0.35 gives 0.7 + 0.35 * 0.3, about 0.805. A total of
    // zero or less gives 0, so nothing is divided by it. The 1.05 from 150 of 100 is passed on as
    // it is; SlimBar::fillWidth limits the length.
    const std::pair<Phase, double> table[] = {
        {Phase::asking{}, 0},
        {Phase::downloading{0, 0, false}, 0},
        {Phase::downloading{50, 0, false}, 0},
        {Phase::downloading{50, -1, false}, 0},
        {Phase::downloading{50, 100, false}, 0.35},
        {Phase::downloading{50, 100, true}, 0.35},
        {Phase::downloading{100, 100, false}, 0.7},
        {Phase::downloading{150, 100, false}, 150.0 / 100.0 * 0.7}, // not clamped here
        {Phase::installing{0}, 0.7},
        {Phase::installing{0.35}, 0.8049999999999999},
        {Phase::installing{1}, 1.0},
        {Phase::welcome{}, 0},
    };
    // Compared bit for bit, which is why 0.8049999999999999 is written out. Reordering the
    // arithmetic could change the last digit and fail here.
    for (const auto &[phase, fraction] : table)
        EXPECT_EQ(ScreenState::barFraction(phase), fraction);
    // NaN is unequal even to itself, so it can't be a row of the table. It passes through
    // unchanged, and SlimBar::fillWidth turns it into the shortest fill.
    EXPECT_TRUE(std::isnan(ScreenState::barFraction(Phase::installing{notANumber})));
}

TEST(ScreenState, DownloadMeta)
{
    using Meta = std::optional<QString>;
    struct Case {
        Phase phase;
        qint64 imageSize;
        Meta meta;
    };
    // A megabyte is 1,000,000 bytes here and the rest is cut off, not rounded: 999,999 gives 0 and
    // 12,345,678 gives 12. Reconnecting takes precedence over the numbers, with or without a known
    // total. A total of zero or less gives no note. Once installing, the size comes from imageSize
    // instead, and done{true} shows none.
    const Case english[] = {
        {Phase::downloading{0, 0, false}, 0, std::nullopt},
        {Phase::downloading{0, 0, true}, 0, QString("Reconnecting…")},
        {Phase::downloading{5'000'000, 48'000'000, true}, 48'000'000, QString("Reconnecting…")},
        {Phase::downloading{999'999, 1'000'000, false}, 1'000'000, QString("0 of 1 MB")},
        {Phase::downloading{12'345'678, 48'000'000, false}, 48'000'000, QString("12 of 48 MB")},
        {Phase::downloading{60'000'000, 48'000'000, false}, 48'000'000, QString("60 of 48 MB")},
        {Phase::downloading{5, -3, false}, 0, std::nullopt},
        {Phase::installing{0.2}, 48'000'000, QString("48 MB")},
        {Phase::installing{0.2}, 999'999, QString("0 MB")},
        {Phase::installing{0.2}, 0, std::nullopt},
        {Phase::done{false}, 48'000'000, QString("48 MB")},
        {Phase::done{true}, 48'000'000, std::nullopt},
        {Phase::asking{}, 48'000'000, std::nullopt},
        {Phase::failed{Problem::download}, 48'000'000, std::nullopt},
        {Phase::cancelled{}, 48'000'000, std::nullopt},
        {Phase::language{}, 48'000'000, std::nullopt},
        {Phase::welcome{}, 48'000'000, std::nullopt},
    };
    for (const Case &c : english)
        EXPECT_EQ(ScreenState::downloadMeta(c.phase, c.imageSize), c.meta);

    const std::pair<L::Code, const char *> progress[] = {
        {L::fr, "12 sur 48 Mo"}, {L::ru, "12 из 48 МБ"}, {L::ja, "12 / 48 MB"}, {L::ko, "12 / 48 MB"},
        {L::de, "12 von 48 MB"}, {L::es, "12 de 48 MB"}, {L::pt, "12 de 48 MB"},
    };
    for (const auto &[code, text] : progress) {
        // Made inside the loop, so each pass ends in English before the next language is set.
        CurrentLanguage language(code);
        // An imageSize of 0 shows that the progress takes its total from the phase alone.
        EXPECT_EQ(ScreenState::downloadMeta(Phase::downloading{12'345'678, 48'000'000, false}, 0), QString(text));
        // The size note has one unit in every language.
        EXPECT_EQ(ScreenState::downloadMeta(Phase::installing{0.5}, 48'000'000), QString("48 MB"));
        EXPECT_EQ(ScreenState::downloadMeta(Phase::downloading{0, 0, true}, 0), L(code).strings().installer.reconnecting);
    }
}

TEST(ScreenState, NotesTheDownloadRowKeepsRoomFor)
{
    // On the working screen: the reconnecting note, the progress as long as
    // the total's digits (four at the least, also before the total is known)
    // and the size; elsewhere the screen's own note.
    struct Case {
        Phase phase;
        qint64 imageSize;
        QStringList notes;
    };
    // Zeros hold the place of digits. 1,400,000,000 bytes are 1400 MB and need four,
    // 12,000,000,000 are 12000 MB and need five, 123,456,000,000 need six. While asking or
    // installing the digits follow imageSize; in the downloading case with 12,000 MB the phase's
    // total sets the length although imageSize is only 48 MB. When done, the list has just the
    // note really shown, or nothing.
    const Case english[] = {
        {Phase::asking{}, 0, {"Reconnecting…", "0000 of 0000 MB", "0000 MB"}},
        {Phase::downloading{0, 0, false}, 0, {"Reconnecting…", "0000 of 0000 MB", "0000 MB"}},
        {Phase::downloading{0, 1'400'000'000, false}, 0, {"Reconnecting…", "0000 of 0000 MB", "0000 MB"}},
        {Phase::asking{}, 12'000'000'000, {"Reconnecting…", "00000 of 00000 MB", "00000 MB"}},
        {Phase::downloading{0, 12'000'000'000, true}, 48'000'000, {"Reconnecting…", "00000 of 00000 MB", "00000 MB"}},
        {Phase::installing{0.5}, 123'456'000'000, {"Reconnecting…", "000000 of 000000 MB", "000000 MB"}},
        {Phase::done{false}, 48'000'000, {"48 MB"}},
        {Phase::done{true}, 48'000'000, {}},
        {Phase::failed{Problem::download}, 48'000'000, {}},
        {Phase::cancelled{}, 48'000'000, {}},
        {Phase::welcome{}, 48'000'000, {}},
    };
    // Lists are compared in order, so the reconnecting note, the progress and the size must keep
    // their places.
    for (const Case &c : english)
        EXPECT_EQ(ScreenState::possibleDownloadMetas(c.phase, c.imageSize), c.notes);
    // Placed after the English table, since it changes the language for the rest of the test.
    CurrentLanguage german(L::de);
    EXPECT_EQ(ScreenState::possibleDownloadMetas(Phase::asking{}, 0),
              (QStringList{"Neu verbinden …", "0000 von 0000 MB", "0000 MB"}));
}

TEST(PhaseTexts, TitlesAndLinesOfEveryPhaseInEveryLanguage)
{
    for (L::Code code : L::allCases) {
        CurrentLanguage language(code);
        const auto &t = L(code).strings().installer;
        // The expected texts are read from the same string tables, so this checks which entry a
        // phase picks, not its wording. The flag in done changes only the title: upToDate for
        // true, ready for false, with doneLine under both.
        const std::tuple<Phase, QString, QString> table[] = {
            {Phase::language{}, t.languageTitle, t.languageLine},
            {Phase::welcome{}, t.welcomeTitle, t.welcomeLine},
            {Phase::asking{}, t.workingTitle, t.workingLine},
            {Phase::downloading{0, 0, false}, t.workingTitle, t.workingLine},
            {Phase::downloading{1, 2, true}, t.workingTitle, t.workingLine},
            {Phase::installing{0}, t.workingTitle, t.workingLine},
            {Phase::installing{1}, t.workingTitle, t.workingLine},
            {Phase::done{true}, t.upToDate, t.doneLine},
            {Phase::done{false}, t.ready, t.doneLine},
            {Phase::cancelled{}, t.cancelledTitle, t.cancelledLine},
            {Phase::failed{Problem::offline}, t.failedTitle, t.offline},
            {Phase::failed{Problem::download}, t.failedTitle, t.downloadFailed},
            {Phase::failed{Problem::unverified}, t.failedTitle, t.unverified},
            {Phase::failed{Problem::notOurs}, t.failedTitle, t.notOurs},
            {Phase::failed{Problem::replace}, t.failedTitle, t.replace},
            {Phase::failed{Problem::notAllowed}, t.failedTitle, t.notAllowed},
        };
        for (const auto &[phase, title, line] : table) {
            EXPECT_EQ(PhaseTexts::title(phase), title);
            EXPECT_EQ(PhaseTexts::line(phase), line);
        }
    }
}

TEST(PhaseTexts, SampleTextsFromTheTables)
{
    // Literal wordings complement the table test above, which would still pass if an entry's text
    // were changed or two were swapped within the string tables.
    EXPECT_EQ(PhaseTexts::title(Phase::cancelled{}), "Download stopped");
    EXPECT_EQ(PhaseTexts::line(Phase::failed{Problem::download}), "The download stopped and couldn't pick up again.");
    {
        // The braces limit the guard: English is back before the next block sets its own language.
        CurrentLanguage german(L::de);
        EXPECT_EQ(PhaseTexts::problemLine(Problem::replace),
                  "Ombrel konnte nicht in den Ordner Programme kopiert werden. Es wurde nichts geändert.");
        EXPECT_EQ(PhaseTexts::title(Phase::done{false}), "Ombrel ist bereit");
    }
    {
        CurrentLanguage japanese(L::ja);
        EXPECT_EQ(PhaseTexts::problemLine(Problem::offline),
                  "Ombrelのサーバーから応答がありません。インターネットにつながっているか確認してください。");
    }
    {
        CurrentLanguage korean(L::ko);
        EXPECT_EQ(PhaseTexts::title(Phase::done{true}), "Ombrel가 최신 버전이에요");
    }
    {
        CurrentLanguage french(L::fr);
        // Goes through line() with a whole failed phase, where the German and Japanese samples ask
        // problemLine() directly; both ways must lead to the problem's own sentence.
        EXPECT_EQ(PhaseTexts::line(Phase::failed{Problem::replace}),
                  "Impossible de copier Ombrel dans Applications. Rien n'a été modifié.");
    }
}
