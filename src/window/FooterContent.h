#pragma once
// One branch of the footer: the element above the action row, if any (the
// progress bar or the agreement), and the row with its leading element and
// trailing button. It keeps its widgets while the phase stays within the
// branch; a change of branch replaces the whole content.

#include "core/Installer.h"
#include "window/FooterBranch.h"

#include <QWidget>

class AgreementNote;
class Pill;
class SlimBar;

class FooterContent : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 44; // the action row, as high as a pill button
    static constexpr int barGap = 18;    // below the bar, above the row
    static constexpr int rowSpacing = 10; // between the row's elements

    FooterContent(Installer &model, FooterBranch branch, QWidget *parent);

    // Reads the model and the current language's texts again; keeps every
    // widget whose kind stays the same.
    void evaluate();

    // The height above the action row, and in all, for a width.
    int aboveHeight(int width) const;
    int heightFor(int width) const;
    // Lays the pieces out in the content's own width.
    void place();

    // Takes no more input and lets go of its names, its focus and the
    // default action, before it fades out.
    void retire(QWidget *keeper);

    FooterBranch branch() const { return m_branch; }
    // The language of the texts it was built with.
    InstallerLanguage language() const { return m_language; }
    SlimBar *bar() const { return m_bar; }
    AgreementNote *agreement() const { return m_agreement; }
    QWidget *leading() const { return m_leading; }
    Pill *trailing() const { return m_trailing; }
    FooterTrailing trailingKind() const { return m_trailingKind; }

private:
    QWidget *makeLeading(FooterLeading kind);
    void act();

    Installer &m_model;
    const FooterBranch m_branch;
    const InstallerLanguage m_language;
    SlimBar *m_bar = nullptr;
    AgreementNote *m_agreement = nullptr;
    QWidget *m_leading = nullptr;
    FooterLeading m_leadingKind = FooterLeading::nothing;
    Pill *m_trailing = nullptr;
    FooterTrailing m_trailingKind;
};
