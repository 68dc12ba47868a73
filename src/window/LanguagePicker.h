#pragma once
// The first screen's middle: one capsule per interface language, in two
// columns and four rows. A click makes that language the program's language
// at once; Next confirms it.

#include "texts/InstallerLanguage.h"

#include "window/Animation.h"

#include <QAbstractButton>
#include <QFuture>
#include <QImage>
#include <QWidget>

#include <array>
#include <vector>

class Installer;
class QThreadPool;

class LanguageCapsule : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int capsuleHeight = 42;

    LanguageCapsule(InstallerLanguage language, bool selected, QWidget *parent = nullptr);

    InstallerLanguage language() const { return m_language; }
    // Glides to the selected or the plain look, from whatever is shown now.
    void select(bool selected);
    void settle() { m_selection.jumpTo(m_selection.target()); }
    // 0 plain, 1 selected; in between while the look changes.
    double selection() const { return m_selection.value(); }
    const AnimatedValue &selectionAnimation() const { return m_selection; }

    // The language's flag (two regional indicators) and its name in itself.
    static QString flag(InstallerLanguage language);
    static QString nativeName(InstallerLanguage language);

    QSize sizeHint() const override;

    // Starts drawing every language's flag on the pool, at the pixel ratio
    // and capsule height the window is expected to open with; a capsule
    // takes its flag from there (waiting for the job if it is still running)
    // and draws it itself at any other ratio or height. GUI thread.
    static void prepareFlags(QThreadPool *pool, qreal pixelRatio, int height);
    static void waitForPreparedFlags();

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    bool hitButton(const QPoint &pos) const override;
    // The model decides what is selected, not the click.
    void nextCheckState() override {}

private:
    // The flag as drawn at one pixel ratio and capsule height, with its
    // advance: a colour flag is a picture in the emoji font that the font
    // engine decodes again for every measurement and every draw, so it is
    // rasterised once and reused.
    struct DrawnFlag {
        qreal pixelRatio;
        int height;
        double logicalDpi;
        qreal advance;
        QImage picture;
    };
    const DrawnFlag &drawnFlag(qreal pixelRatio, int height);
    // Draws a flag; any thread. logicalDpi is the screen's, read beforehand.
    static DrawnFlag drawFlag(InstallerLanguage language, qreal pixelRatio, int height, double logicalDpi);
    static QFuture<std::vector<DrawnFlag>> &preparedFlags();
    QPainterPath capsule() const;

    InstallerLanguage m_language;
    std::vector<DrawnFlag> m_flags;
    AnimatedValue m_selection;
    bool m_focusFromKeyboard = false;
};

class LanguagePicker : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 10;

    explicit LanguagePicker(Installer &model, QWidget *parent = nullptr);

    // The program-wide language first, the model's second, in one turn: the
    // model's change is what makes the window read every text again.
    static void pick(Installer &model, InstallerLanguage language);

    LanguageCapsule *capsule(InstallerLanguage language) const;
    // Ends the capsules' running changes (screenshots).
    void settle();

private:
    void showSelection();

    Installer &m_model;
    std::array<LanguageCapsule *, InstallerLanguage::allCases.size()> m_capsules{};
};
