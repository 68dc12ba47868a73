#pragma once
// The bottom of the window's column: for the current phase at most one element
// (the progress bar while the installer works, the agreement on the welcome
// screen) above an action row 44 points high, with a small leading element and
// the screen's main button at the trailing end. A phase change inside one of
// the five branches keeps the branch's widgets; a change of branch fades the
// old content out and the new one in with the column's animation.

#include "core/Installer.h"
#include "window/FooterBranch.h"
#include "window/FooterContent.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AgreementNote;
class Pill;
class SlimBar;
struct Motion;

class Footer : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = FooterContent::rowHeight;
    static constexpr int barGap = FooterContent::barGap;
    static constexpr int rowSpacing = FooterContent::rowSpacing;

    Footer(Installer &model, QWidget *parent);

    // Reads the model again; motion is the column's animation when the
    // screen's identity changed, else none.
    void evaluate(const std::optional<Motion> &columnMotion);
    // Ends running fades and glides (screenshots).
    void settle();

    // The height the current branch needs, and while an earlier branch fades
    // out, the height that one needs if it is taller.
    int preferredHeight() const;

    // What the current content shows.
    FooterBranch branch() const;
    SlimBar *bar() const;
    Pill *cancelButton() const;
    AgreementNote *agreementNote() const;
    // The leading element, or none when the leading slot is empty.
    QWidget *leadingElement() const;
    Pill *trailingButton() const;
    // Contents of earlier branches that are still fading out.
    int leavingContents() const;
    // The current branch's content (readers find only this one).
    FooterContent *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void replaceContent(FooterBranch branch, const std::optional<Motion> &motion);
    void contentLeft(FooterContent *content);
    void place();

    Installer &m_model;
    FooterContent *m_content = nullptr;
    QList<QPointer<FooterContent>> m_leaving;
};
