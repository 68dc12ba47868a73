#include "window/Footer.h"

#include "texts/InstallerStrings.h"
#include "window/AgreementNote.h"
#include "window/Animation.h"
#include "window/DoneActions.h"
#include "window/Fonts.h"
#include "window/Palette.h"
#include "window/Pill.h"
#include "window/ScreenState.h"
#include "window/SlimBar.h"
#include "window/TextButton.h"

#include <QGraphicsOpacityEffect>
#include <QShortcut>

#include <algorithm>

using Phase = Installer::Phase;

namespace {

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

// One branch's widgets: the element above the row, if any, and the row. It
// keeps them while the phase stays within the branch.
class FooterContent : public QWidget {
public:
    FooterContent(Installer &model, FooterBranch branch, QWidget *parent)
        : QWidget(parent), branch(branch), language(InstallerLanguage::current()), m_model(model), m_opacity(1, this)
    {
        const Phase &phase = model.phase();
        if (branch == FooterBranch::working) {
            bar = new SlimBar(this);
            bar->setFraction(ScreenState::barFraction(phase));
            bar->settle(); // a new bar starts where it is and glides only from then on
        } else if (branch == FooterBranch::welcome) {
            agreement = new AgreementNote(InstallerStrings::current().installer.agreement, this);
            agreement->setObjectName(QStringLiteral("agreement"));
        }

        trailingKind = footerTrailing(phase);
        trailing = new Pill(label(trailingKind), trailingKind == FooterTrailing::cancel, this);
        trailing->setObjectName(nameOf(trailingKind));
        connect(trailing, &QAbstractButton::clicked, this, [this] { act(); });
        connect(&m_opacity, &AnimatedValue::valueChanged, this, [this](double value) {
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
                effect->setOpacity(std::clamp(value, 0.0, 1.0));
        });
    }

    // Reads the model and the current language's texts again; keeps every
    // widget whose kind stays the same.
    void evaluate()
    {
        const Phase &phase = m_model.phase();
        const auto &texts = InstallerStrings::current().installer;
        if (bar)
            bar->setFraction(ScreenState::barFraction(phase));
        if (agreement)
            agreement->setMarkdown(texts.agreement); // looked up and parsed anew each time
        trailing->setText(label(trailingKind));
        if (trailingKind == FooterTrailing::cancel)
            trailing->setEnabled(ScreenState::cancelEnabled(phase));

        const FooterLeading kind = footerLeading(phase);
        if (kind != leadingKind || !leading) {
            delete leading;
            leading = makeLeading(kind);
            leadingKind = kind;
        }
        if (auto *note = qobject_cast<FooterNote *>(leading))
            note->setText(texts.requirement);
        if (auto *link = qobject_cast<LinkButton *>(leading)) {
            link->setLabel(texts.diskImage);
            link->setDestination(m_model.diskImageURL());
        } else if (auto *button = qobject_cast<TextButton *>(leading)) {
            button->setLabel(texts.moveToTrash);
        }
    }

    int aboveHeight(int width) const
    {
        if (bar)
            return SlimBar::height + Footer::barGap;
        if (agreement)
            return agreement->heightForWidth(width); // its bottom padding included
        return 0;
    }

    int heightFor(int width) const { return aboveHeight(width) + Footer::rowHeight; }

    void place()
    {
        const int w = width();
        const int rowTop = aboveHeight(w);
        if (bar)
            bar->setGeometry(0, 0, w, SlimBar::height);
        if (agreement)
            agreement->setGeometry(0, 0, w, rowTop);

        const QSize button = trailing->sizeHint();
        trailing->setGeometry(w - button.width(), rowTop + (Footer::rowHeight - button.height()) / 2, button.width(),
                              button.height());
        if (leading) {
            // The leading element takes what is left beside the button, less
            // the row's spacing on both sides of the flexible gap.
            const int room = std::max(0, w - button.width() - 2 * Footer::rowSpacing);
            const int used = std::min(room, leading->sizeHint().width());
            const int high = leading->heightForWidth(used);
            leading->setGeometry(0, rowTop + (Footer::rowHeight - high) / 2, used, high);
        }
    }

    void fade(double from, double to, const Motion &motion)
    {
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(from);
        setGraphicsEffect(effect);
        m_opacity.jumpTo(from);
        m_opacity.animateTo(to, motion);
    }

    // Fully shown: drawing without the effect again.
    void appear()
    {
        m_opacity.jumpTo(1);
        setGraphicsEffect(nullptr);
    }

    AnimatedValue &opacity() { return m_opacity; }

    // A content that fades out takes no input and no longer answers to the
    // names tests and assistive tools look for.
    void retire()
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        for (auto *child : findChildren<QWidget *>()) {
            child->setObjectName(QString());
            child->setFocusPolicy(Qt::NoFocus);
            child->clearFocus();
        }
        retired = true;
    }

    const FooterBranch branch;
    const InstallerLanguage language; // of the texts it was built with
    SlimBar *bar = nullptr;
    AgreementNote *agreement = nullptr;
    QWidget *leading = nullptr;
    FooterLeading leadingKind = FooterLeading::nothing;
    Pill *trailing = nullptr;
    FooterTrailing trailingKind;
    bool retired = false;

private:
    QWidget *makeLeading(FooterLeading kind)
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
            auto *button = new TextButton(texts.moveToTrash, Fonts::system(12.5, Fonts::Weight::medium),
                                          Palette::tertiary(), this);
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
        made->show();
        return made;
    }

    void act()
    {
        switch (trailingKind) {
        case FooterTrailing::next: m_model.confirmLanguage(); break;
        case FooterTrailing::install: m_model.start(); break;
        case FooterTrailing::cancel: m_model.cancel(); break;
        case FooterTrailing::open: DoneActions::openAndFinish(m_model); break;
        case FooterTrailing::tryAgain: m_model.start(); break;
        }
    }

    Installer &m_model;
    AnimatedValue m_opacity;
};

Footer::Footer(Installer &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The screen's default button answers Return and Enter wherever the focus is.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, &Footer::fireDefaultAction);
    }
}

void Footer::evaluate(const std::optional<Motion> &columnMotion)
{
    const FooterBranch wanted = footerBranch(m_model.phase());
    // A new language on the first screen changes the row's texts under the
    // column's animation, like a new branch.
    const bool newLanguage = m_content && columnMotion && m_content->language != InstallerLanguage::current();
    if (!m_content || m_content->branch != wanted || newLanguage)
        replaceContent(wanted, columnMotion);
    m_content->evaluate();
    place();
}

void Footer::replaceContent(FooterBranch branch, const std::optional<Motion> &motion)
{
    FooterContent *old = std::exchange(m_content, nullptr);
    if (old) {
        old->retire();
        if (motion) {
            m_leaving.append(old);
            connect(&old->opacity(), &QAbstractAnimation::finished, this, [this, old] { contentLeft(old); });
            old->fade(1, 0, *motion);
        } else {
            // Never deleted at once: the press that changed the phase may still be on its way out of it.
            old->hide();
            old->deleteLater();
        }
    }
    m_content = new FooterContent(m_model, branch, this);
    if (old && motion) {
        m_content->fade(0, 1, *motion);
        connect(&m_content->opacity(), &QAbstractAnimation::finished, m_content, [content = m_content] {
            if (!content->retired)
                content->appear();
        });
    }
    m_content->show();
}

void Footer::contentLeft(FooterContent *content)
{
    m_leaving.removeAll(content);
    content->hide();
    content->deleteLater();
    // Gives back the height only the leaving content needed, keeping the bottom edge.
    const int wanted = preferredHeight();
    if (wanted != height())
        setGeometry(x(), y() + height() - wanted, width(), wanted);
}

void Footer::fireDefaultAction()
{
    if (m_content && isDefaultAction(m_content->trailingKind))
        m_content->trailing->click(); // does nothing while the button is disabled
}

void Footer::settle()
{
    for (const auto &content : std::as_const(m_leaving))
        delete content.data();
    m_leaving.clear();
    if (m_content) {
        m_content->appear();
        if (m_content->bar)
            m_content->bar->settle();
    }
    const int wanted = preferredHeight();
    if (wanted != height())
        setGeometry(x(), y() + height() - wanted, width(), wanted);
}

int Footer::preferredHeight() const
{
    const int w = width() > 0 ? width() : 380;
    int tallest = m_content ? m_content->heightFor(w) : rowHeight;
    for (const auto &content : m_leaving)
        if (content)
            tallest = std::max(tallest, content->heightFor(w));
    return tallest;
}

void Footer::place()
{
    const int w = width();
    const auto placeContent = [&](FooterContent *content) {
        const int h = content->heightFor(w);
        content->setGeometry(0, height() - h, w, h); // every content stands on the footer's bottom edge
        content->place();
    };
    if (m_content)
        placeContent(m_content);
    for (const auto &content : std::as_const(m_leaving))
        if (content)
            placeContent(content);
}

void Footer::resizeEvent(QResizeEvent *event)
{
    place();
    QWidget::resizeEvent(event);
}

FooterBranch Footer::branch() const { return m_content->branch; }
SlimBar *Footer::bar() const { return m_content ? m_content->bar : nullptr; }
Pill *Footer::cancelButton() const
{
    return m_content && m_content->trailingKind == FooterTrailing::cancel ? m_content->trailing : nullptr;
}
AgreementNote *Footer::agreementNote() const { return m_content ? m_content->agreement : nullptr; }
QWidget *Footer::leadingElement() const { return m_content ? m_content->leading : nullptr; }
Pill *Footer::trailingButton() const { return m_content ? m_content->trailing : nullptr; }
int Footer::leavingContents() const
{
    return int(std::count_if(m_leaving.begin(), m_leaving.end(), [](const auto &c) { return !c.isNull(); }));
}
