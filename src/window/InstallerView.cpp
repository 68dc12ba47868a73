#include "window/InstallerView.h"

#include "platform/system/ReduceMotion.h"
#include "texts/InstallerStrings.h"
#include "window/Accessibility.h"
#include "window/BrandPanel.h"
#include "window/Checklist.h"
#include "window/Footer.h"
#include "window/Header.h"
#include "window/LanguagePicker.h"
#include "window/Palette.h"
#include "window/PhaseTexts.h"
#include "window/Pill.h"
#include "window/ScreenState.h"
#include "window/SlimBar.h"
#include "window/Transitions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using Phase = Installer::Phase;

InstallerView::InstallerView(Installer &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_brand(new BrandPanel(this)), m_checklist(new Checklist(this)),
      m_footer(new Footer(model, this)), m_middleY(0, this)
{
    // Read in the order seen: brand, header, the middle (the grid on the
    // first screen, the checklist on the others), footer.
    Accessibility::readInOrder(QStringLiteral("InstallerView"), QAccessible::Client, [](QWidget *widget) {
        const auto *view = static_cast<InstallerView *>(widget);
        QWidget *middle = view->picker() ? static_cast<QWidget *>(view->picker()) : view->checklist();
        return QList<QWidget *>{view->brandPanel(), view->header(), middle, view->footer()};
    });
    Accessibility::install();
    setFixedSize(width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Takes the keyboard, so Return reaches the default button; the buttons
    // themselves take focus only by Tab. The window opens with the focus on the
    // header (keys it leaves go on to the view), so no ring shows and Space
    // presses nothing until Tab moves to a control; Tab itself never stops on
    // the view or the header.
    setFocusPolicy(Qt::ClickFocus);
    m_brand->move(0, 0);
    m_checklist->hide();
    connect(&m_middleY, &AnimatedValue::valueChanged, this, [this](double y) {
        m_checklist->move(columnLeft, int(std::lround(y)));
        if (m_picker)
            m_picker->move(columnLeft, int(std::lround(y)));
    });
    connect(&model, &Installer::phaseChanged, this, &InstallerView::evaluate);
    connect(&model, &Installer::languageChanged, this, &InstallerView::evaluate);
    evaluate();
}

QString InstallerView::phaseKey() const
{
    return ScreenState::phaseKey(m_model.phase(), m_model.language());
}

Marks InstallerView::marks() const
{
    return ScreenState::marks(m_model.phase(), m_model.failedAt());
}

std::optional<QString> InstallerView::downloadMeta() const
{
    return ScreenState::downloadMeta(m_model.phase(), m_model.imageSize());
}

QString InstallerView::title() const
{
    return PhaseTexts::title(m_model.phase());
}

QString InstallerView::line() const
{
    return PhaseTexts::line(m_model.phase());
}

double InstallerView::barFraction() const
{
    return ScreenState::barFraction(m_model.phase());
}

bool InstallerView::reduceMotion() const
{
    return ReduceMotion::shared().enabled();
}

Motion InstallerView::columnMotion() const
{
    return reduceMotion() ? Motion::easeOut(0.2) : Motion::springy(0.4, 0.86);
}

QList<Header *> InstallerView::leavingHeaders() const
{
    QList<Header *> headers;
    for (const auto &header : m_leaving)
        if (header)
            headers.append(header);
    return headers;
}

void InstallerView::evaluate()
{
    const auto &texts = InstallerStrings::current().installer;
    const QString key = phaseKey();
    const bool first = !m_evaluated;
    m_evaluated = true;
    const bool keyChanged = !m_header || m_header->key() != key;
    const std::optional<Motion> motion = (keyChanged && !first) ? std::optional(columnMotion()) : std::nullopt;

    if (keyChanged)
        replaceHeader(key, motion);
    m_header->setTexts(title(), line());
    // A new screen is heard first: its header takes the keyboard before
    // anything else of the screen changes and tells readers so.
    if (keyChanged)
        takeFocusToHeader();

    m_brand->setTagline(texts.tagline);

    showPicker(m_model.phase().is<Phase::language>(), motion);
    const bool middleEntering = m_checklist->isHidden() && !m_model.phase().is<Phase::language>();
    if (m_model.phase().is<Phase::language>()) {
        // The first screen's middle is the language picker.
        m_checklist->hide();
    } else {
        const bool entering = middleEntering;
        const Marks marks = this->marks();
        // A failed step is told with what went wrong, the screen's line.
        for (size_t i = 0; i < checklistSteps; ++i)
            m_checklist->row(int(i))->setProblem(marks[i] == Mark::failed ? line() : QString());
        // A new screen settles the room of the download row's note, and the
        // rows glide to their places with the column.
        std::optional<Checklist::NewScreen> newScreen;
        if (keyChanged || entering)
            newScreen = Checklist::NewScreen{ScreenState::possibleDownloadMetas(m_model.phase(), m_model.imageSize()),
                                             entering ? std::nullopt : motion};
        m_checklist->set({texts.stepDownload, texts.stepCheck, texts.stepCopy}, marks, downloadMeta(),
                         entering ? std::nullopt : std::optional(Motion::easeOut(0.25)), newScreen);
        if (entering) {
            m_checklist->show();
            if (motion)
                Transitions::fadeIn(m_checklist, *motion); // the checklist and its dots, with the column's change
        }
    }

    m_footer->evaluate(motion);
    // Named by the screen's headline, as the screen's progress.
    if (SlimBar *bar = m_footer->bar(); bar && bar->accessibleName() != title())
        bar->setAccessibleName(title());
    // A middle that enters fades in where it stands; one that stays glides.
    layOutColumn(middleEntering ? std::nullopt : motion);
}

void InstallerView::takeFocusToHeader()
{
    // A new screen is told by moving the keyboard to its header, which a
    // reader speaks: from the view, from an earlier header or from a control
    // that leaves with the old screen (every new screen brings the footer's
    // controls anew, and the grid goes after the first screen). A control
    // that stays keeps it (a language picked from the grid).
    QWidget *focused = window()->focusWidget();
    const bool gridLeaves = m_picker && !m_model.phase().is<Phase::language>();
    const bool leftBehind = !focused || focused == this || qobject_cast<Header *>(focused) ||
                            !focused->isVisibleTo(window()) || focused->focusPolicy() == Qt::NoFocus ||
                            m_footer->isAncestorOf(focused) || (gridLeaves && m_picker->isAncestorOf(focused));
    if (leftBehind && focused != m_header)
        m_header->setFocus(Qt::OtherFocusReason);
}

void InstallerView::replaceHeader(const QString &key, const std::optional<Motion> &motion)
{
    m_leaving.removeIf([](const QPointer<Header> &header) { return header.isNull(); });
    if (m_header) {
        if (motion) {
            Header *old = m_header;
            old->setFocusPolicy(Qt::NoFocus);
            m_leaving.append(old);
            connect(&old->opacityAnimation(), &QAbstractAnimation::finished, old, &QObject::deleteLater);
            old->fadeTo(0, motion);
        } else {
            delete m_header;
        }
        ++m_headerChanges;
    }
    m_header = new Header(key, this);
    // Keys go from the header to the first control after it.
    setTabOrder(this, m_header);
    m_header->fadeTo(0, std::nullopt);
    m_header->fadeTo(1, motion);
    m_header->show();
}

void InstallerView::showPicker(bool shown, const std::optional<Motion> &motion)
{
    if (shown && !m_picker) {
        m_picker = new LanguagePicker(m_model, this);
        m_picker->show();
    } else if (!shown && m_picker) {
        // The grid gives way to the checklist under the column's animation.
        LanguagePicker *old = std::exchange(m_picker, nullptr);
        // The keyboard stays with the window when the focused capsule leaves.
        Transitions::retire(old, this);
        if (!motion) {
            old->hide();
            old->deleteLater(); // the click that moved on may still be on its way out of it
            return;
        }
        m_leavingPicker = old;
        Transitions::fadeOutAndDelete(old, *motion);
    }
}

void InstallerView::layOutColumn(const std::optional<Motion> &motion)
{
    const int headerHeight = m_header->heightForWidth(columnWidth);
    m_header->setGeometry(columnLeft, columnTop, columnWidth, headerHeight);

    const double middleY = columnTop + headerHeight + middleTop;
    if (motion && (!m_checklist->isHidden() || m_picker))
        m_middleY.animateTo(middleY, *motion);
    else
        m_middleY.jumpTo(middleY);
    m_checklist->setGeometry(columnLeft, int(std::lround(m_middleY.value())), columnWidth,
                             m_checklist->heightForWidth(columnWidth));
    if (m_picker)
        m_picker->setGeometry(columnLeft, int(std::lround(m_middleY.value())), columnWidth,
                              m_picker->sizeHint().height());

    const int footerHeight = m_footer->preferredHeight();
    m_footer->setGeometry(columnLeft, columnBottom - footerHeight, columnWidth, footerHeight);
}

void InstallerView::settle()
{
    for (const auto &header : m_leaving)
        delete header.data();
    m_leaving.clear();
    delete m_leavingPicker.data();
    if (m_picker)
        m_picker->settle();
    m_header->fadeTo(1, std::nullopt);
    Transitions::finish(m_checklist);
    m_checklist->settle();
    for (size_t i = 0; i < checklistSteps; ++i)
        m_checklist->row(int(i))->settle();
    m_middleY.jumpTo(m_middleY.target());
    m_footer->settle();
}

Pill *InstallerView::defaultButton() const
{
    for (Pill *pill : findChildren<Pill *>())
        if (pill->isDefaultAction() && pill->isVisibleTo(this) && pill->isEnabled())
            return pill;
    return nullptr;
}

void InstallerView::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && !event->isAutoRepeat()) {
        if (Pill *pill = defaultButton()) {
            pill->pressFromKeyboard();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Also when the view was placed in its window after it was made: the window
// opens with the focus on the header, not on its first button.
void InstallerView::showEvent(QShowEvent *event)
{
    if (!window()->focusWidget() || window()->focusWidget() == this)
        m_header->setFocus(Qt::OtherFocusReason);
    QWidget::showEvent(event);
}

void InstallerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::backdrop());
}
