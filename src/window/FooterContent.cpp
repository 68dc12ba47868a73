/*
 * Builds the widgets of one footer branch and keeps them current. The constructor takes the bar or
 * agreement from the branch but both ends of the row from the model's phase, so the model must
 * already be in a phase of that branch. evaluate() then refreshes texts, progress and the leading
 * element without moving anything; place() must follow when sizes may have changed. Height and
 * layout both rest on aboveHeight(), which keeps the reported height and the drawn row in step.
 * Clicks on the main button pass through act().
 */
#include "window/FooterContent.h"

#include "texts/InstallerStrings.h"
#include "window/AgreementNote.h"
#include "window/DoneActions.h"
#include "window/FooterNote.h"
#include "window/Fonts.h"
#include "window/LinkButton.h"
#include "window/Palette.h"
#include "window/Pill.h"
#include "window/ScreenState.h"
#include "window/SlimBar.h"
#include "window/TextButton.h"
#include "window/Transitions.h"

#include <algorithm>

using Phase = Installer::Phase;

namespace {

constexpr int roundingSlack = 2;

QString label(FooterTrailing trailing)
{
    const auto &texts = InstallerStrings::current().installer;
    switch (trailing) {
    case FooterTrailing::next: return texts.next;
    case FooterTrailing::install: return texts.install;
    case FooterTrailing::cancel: return texts.cancel;
    case FooterTrailing::open: return texts.openApp;
    case FooterTrailing::tryAgain: return texts.tryAgain;
    }
    return {};
}

// Object names are fixed words, unlike label(), whose texts follow the current language.
QString nameOf(FooterTrailing trailing)
{
    switch (trailing) {
    case FooterTrailing::next: return QStringLiteral("next");
    case FooterTrailing::install: return QStringLiteral("install");
    case FooterTrailing::cancel: return QStringLiteral("cancel");
    case FooterTrailing::open: return QStringLiteral("open");
    case FooterTrailing::tryAgain: return QStringLiteral("tryAgain");
    }
    return {};
}

} // namespace

FooterContent::FooterContent(Installer &model, FooterBranch branch, QWidget *parent)
    : QWidget(parent), m_model(model), m_branch(branch), m_language(InstallerLanguage::current())
{
    const Phase &phase = model.phase();
    if (branch == FooterBranch::working) {
        m_bar = new SlimBar(this);
        m_bar->setFraction(ScreenState::barFraction(phase));
        m_bar->settle(); // a new bar starts where it is and glides only from then on
    } else if (branch == FooterBranch::welcome) {
        m_agreement = new AgreementNote(InstallerStrings::current().installer.agreement, this);
        m_agreement->setObjectName(QStringLiteral("agreement"));
    }

    // The leading element first, so Tab reaches it before the main button.
    m_leadingKind = footerLeading(phase);
    m_leading = makeLeading(m_leadingKind);

    // Each branch has exactly one trailing kind, so this choice holds for the content's whole life
    // and evaluate() only relabels the button.
    m_trailingKind = footerTrailing(phase);
    m_trailing = new Pill(label(m_trailingKind), m_trailingKind == FooterTrailing::cancel, this);
    m_trailing->setObjectName(nameOf(m_trailingKind));
    m_trailing->setDefaultAction(isDefaultAction(m_trailingKind));
    connect(m_trailing, &QAbstractButton::clicked, this, [this] { act(); });
}

void FooterContent::evaluate()
{
    const Phase &phase = m_model.phase();
    const auto &texts = InstallerStrings::current().installer;
    if (m_bar)
        m_bar->setFraction(ScreenState::barFraction(phase));
    if (m_agreement)
        m_agreement->setMarkdown(texts.agreement); // looked up and parsed anew each time
    m_trailing->setText(label(m_trailingKind));
    // Cancel is the only button whose enabled state follows the phase; the others are left as they
    // were built.
    if (m_trailingKind == FooterTrailing::cancel)
        m_trailing->setEnabled(ScreenState::cancelEnabled(phase));

    // Within a branch only the failed one can change its leading kind: going from failed to
    // cancelled drops the disk-image link, and the way back makes a new one.
    const FooterLeading kind = footerLeading(phase);
    if (kind != m_leadingKind) {
        if (m_leading) {
            // Hidden at once because deleteLater() waits for the event loop, and the old element
            // would otherwise stay visible beside its successor until then.
            m_leading->hide();
            m_leading->deleteLater();
        }
        m_leading = makeLeading(kind);
        m_leadingKind = kind;
    }
    // qobject_cast turns a null pointer into null, so an empty leading slot passes all three casts
    // untouched.
    if (auto *note = qobject_cast<FooterNote *>(m_leading))
        note->setText(texts.requirement);
    if (auto *link = qobject_cast<LinkButton *>(m_leading)) {
        link->setLabel(texts.diskImage);
        link->setDestination(m_model.diskImageURL());
    } else if (auto *button = qobject_cast<TextButton *>(m_leading)) {
        button->setLabel(texts.moveToTrash);
    }
}

int FooterContent::aboveHeight(int width) const
{
    if (m_bar)
        return SlimBar::height + barGap;
    if (m_agreement)
        return m_agreement->heightForWidth(width); // its bottom padding included
    return 0;
}

int FooterContent::heightFor(int width) const { return aboveHeight(width) + rowHeight; }

void FooterContent::place()
{
    const int w = width();
    const int rowTop = aboveHeight(w);
    if (m_bar)
        m_bar->setGeometry(0, 0, w, SlimBar::height);
    if (m_agreement)
        m_agreement->setGeometry(0, 0, w, rowTop);

    // The button gets its hinted size, flush with the trailing edge and centred in the row: one 30
    // high starts (44 - 30) / 2 = 7 below rowTop.
    const QSize button = m_trailing->sizeHint();
    m_trailing->setGeometry(w - button.width(), rowTop + (rowHeight - button.height()) / 2, button.width(),
                            button.height());
    if (m_leading) {
        // The leading element takes what is left beside the button, less
        // the row's spacing on both sides of the flexible gap.
        // The button's and the text's widths are each rounded up to whole
        // points: a text that misses the room by that rounding alone stays on
        // one line.
        const int room = std::max(0, w - button.width() - 2 * rowSpacing);
        // With a width of 380 and a button 120 wide, room is 380 - 120 - 20 = 240. A text wanting
        // 242 still gets its 242 and stays on one line, borrowing 2 from the gap; one wanting 243
        // is held to 240 and takes the height it needs at that width.
        const int wanted = m_leading->sizeHint().width();
        const int used = wanted <= room + roundingSlack ? wanted : room;
        const int high = m_leading->heightForWidth(used);
        m_leading->setGeometry(0, rowTop + (rowHeight - high) / 2, used, high);
    }
}

void FooterContent::retire(QWidget *keeper)
{
    Transitions::retire(this, keeper);
    // InstallerView::defaultButton() takes the first visible, enabled pill marked as default, so a
    // fading button that kept the mark could catch Return in place of the new one.
    m_trailing->setDefaultAction(false);
}

// Returns the new element, owned by this content through its parent, or null for an empty slot. It
// has no place in the row until place() runs.
QWidget *FooterContent::makeLeading(FooterLeading kind)
{
    const auto &texts = InstallerStrings::current().installer;
    QWidget *made = nullptr;
    switch (kind) {
    case FooterLeading::nothing:
        return nullptr;
    case FooterLeading::requirementNote:
        made = new FooterNote(texts.requirement, Fonts::system(12), Palette::tertiary(), this);
        made->setObjectName(QStringLiteral("requirement"));
        break;
    case FooterLeading::trashButton: {
        auto *button =
            new TextButton(texts.moveToTrash, Fonts::system(12.5, Fonts::Weight::medium), Palette::tertiary(), this);
        button->setObjectName(QStringLiteral("trash"));
        connect(button, &QAbstractButton::clicked, this, [this] { DoneActions::trashAndQuit(m_model); });
        made = button;
        break;
    }
    case FooterLeading::diskImageLink:
        made = new LinkButton(texts.diskImage, m_model.diskImageURL(), Fonts::system(12.5, Fonts::Weight::medium),
                              Palette::link(), this);
        made->setObjectName(QStringLiteral("diskImage"));
        break;
    }
    // Qt doesn't show a child added to a parent that is already visible, which is the case when
    // evaluate() swaps the element.
    made->show();
    return made;
}

// Install and try again both lead to start(), which is therefore called from the welcome phase as
// well as after a failure or a cancel.
void FooterContent::act()
{
    switch (m_trailingKind) {
    case FooterTrailing::next: m_model.confirmLanguage(); break;
    case FooterTrailing::install: m_model.start(); break;
    case FooterTrailing::cancel: m_model.cancel(); break;
    case FooterTrailing::open: DoneActions::openAndFinish(m_model); break;
    case FooterTrailing::tryAgain: m_model.start(); break;
    }
}
