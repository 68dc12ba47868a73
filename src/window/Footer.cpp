/*
 * Shows the footer content for the model's phase and swaps it when the phase leads to another
 * branch. evaluate() replaces the content if needed, lets it evaluate itself, then places it. With
 * motion the old content stays in m_leaving while it fades, so contents can overlap; the footer
 * asks for the height of the tallest, and they share its bottom edge.
 */
#include "window/Footer.h"

#include "window/Animation.h"
#include "window/FooterContent.h"
#include "window/SlimBar.h"
#include "window/Transitions.h"

#include <algorithm>

Footer::Footer(Installer &model, QWidget *parent) : QWidget(parent), m_model(model) {}

void Footer::evaluate(const std::optional<Motion> &columnMotion)
{
    const FooterBranch wanted = footerBranch(m_model.phase());
    // A new language on the first screen changes the row's texts under the
    // column's animation, like a new branch.
    const bool newLanguage = m_content && columnMotion && m_content->language() != InstallerLanguage::current();
    if (!m_content || m_content->branch() != wanted || newLanguage)
        replaceContent(wanted, columnMotion);
    m_content->evaluate();
    // Placed after evaluating, since place() asks the content for its height.
    place();
}

void Footer::replaceContent(FooterBranch branch, const std::optional<Motion> &motion)
{
    FooterContent *old = std::exchange(m_content, nullptr);
    if (old) {
        // The keyboard stays with the window when the focused control leaves.
        old->retire(parentWidget());
        if (motion) {
            m_leaving.append(old);
            connect(Transitions::fadeOutAndDelete(old, *motion), &QAbstractAnimation::finished, this,
                    [this, old] { contentLeft(old); });
        } else {
            // Never deleted at once: the press that changed the phase may still be on its way out of it.
            old->hide();
            old->deleteLater();
        }
    }
    // The first content has nothing to replace and appears without a fade, even with motion.
    m_content = new FooterContent(m_model, branch, this);
    if (old && motion)
        Transitions::fadeIn(m_content, *motion);
    // Qt keeps a child hidden when it is added to a parent already on screen, until it is shown.
    m_content->show();
}

void Footer::contentLeft(FooterContent *content)
{
    // The pointer serves only for comparison and is not followed, as the fade also deletes the
    // content.
    m_leaving.removeAll(content);
    // Gives back the height only the leaving content needed, keeping the bottom edge.
    const int wanted = preferredHeight();
    // At y 400 and height 60, a wanted height of 40 gives y 420: the bottom edge stays at 460.
    if (wanted != height())
        setGeometry(x(), y() + height() - wanted, width(), wanted);
}

void Footer::settle()
{
    // Entries can be null once their content is gone; deleting null does nothing. The list is
    // emptied before the height is worked out, so leaving contents no longer count.
    for (const auto &content : std::as_const(m_leaving))
        delete content.data();
    m_leaving.clear();
    if (m_content) {
        Transitions::finish(m_content);
        if (m_content->bar())
            m_content->bar()->settle();
    }
    const int wanted = preferredHeight();
    if (wanted != height())
        setGeometry(x(), y() + height() - wanted, width(), wanted);
}

int Footer::preferredHeight() const
{
    // Before the first layout the width can be 0, so the column's 380 stands in for it.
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
        // A content taller than the footer gets a negative top and is cut off above, not below.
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

// Before the first evaluate() there is no content, so the branch comes straight from the model's
// phase.
FooterBranch Footer::branch() const { return m_content ? m_content->branch() : footerBranch(m_model.phase()); }
SlimBar *Footer::bar() const { return m_content ? m_content->bar() : nullptr; }
Pill *Footer::cancelButton() const
{
    // Null when the trailing button is of another kind; trailingButton() returns it whatever its
    // kind.
    return m_content && m_content->trailingKind() == FooterTrailing::cancel ? m_content->trailing() : nullptr;
}
AgreementNote *Footer::agreementNote() const { return m_content ? m_content->agreement() : nullptr; }
QWidget *Footer::leadingElement() const { return m_content ? m_content->leading() : nullptr; }
Pill *Footer::trailingButton() const { return m_content ? m_content->trailing() : nullptr; }
int Footer::leavingContents() const
{
    return int(std::count_if(m_leaving.begin(), m_leaving.end(), [](const auto &c) { return !c.isNull(); }));
}
