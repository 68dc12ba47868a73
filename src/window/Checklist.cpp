#include "window/Checklist.h"

#include "window/Accessibility.h"

#include <QResizeEvent>

#include <cmath>

Checklist::Checklist(QWidget *parent) : QWidget(parent)
{
    for (size_t i = 0; i < checklistSteps; ++i) {
        m_rows[i] = new ChecklistRow(this);
        m_places[i] = {new AnimatedValue(0, this), new AnimatedValue(0, this)};
        connect(m_places[i].top, &AnimatedValue::valueChanged, this, [this, i] { showPlace(i); });
        connect(m_places[i].height, &AnimatedValue::valueChanged, this, [this, i] { showPlace(i); });
    }
}

void Checklist::set(const std::array<QString, checklistSteps> &texts, const Marks &marks, const std::optional<QString> &downloadMeta,
                    const std::optional<Motion> &motion, const std::optional<NewScreen> &newScreen)
{
    const Marks before = this->marks();
    for (size_t i = 0; i < checklistSteps; ++i)
        m_rows[i]->set(texts[i], marks[i], i == 0 ? downloadMeta : std::nullopt, motion);
    if (newScreen)
        m_rows[0]->keepRoomFor(newScreen->downloadNotes);
    // Within a screen the rows stay put; only a note wider than foreseen moves them.
    place(newScreen ? newScreen->motion : motion);
    // Heard by assistive technology only where it is shown.
    if (isVisible())
        for (size_t i = 0; i < m_rows.size(); ++i)
            Accessibility::markChanged(m_rows[i], before[i], marks[i]);
}

Marks Checklist::marks() const
{
    Marks marks{};
    for (size_t i = 0; i < checklistSteps; ++i)
        marks[i] = m_rows[i]->mark();
    return marks;
}

int Checklist::heightForWidth(int width) const
{
    int height = 0;
    for (auto *row : m_rows)
        height += row->heightForWidth(width);
    return height + 2 * spacing;
}

void Checklist::place(const std::optional<Motion> &motion)
{
    const bool glide = motion && isVisible();
    int y = 0;
    for (size_t i = 0; i < checklistSteps; ++i) {
        const int h = m_rows[i]->heightForWidth(width());
        for (auto [value, target] : {std::pair{m_places[i].top, y}, std::pair{m_places[i].height, h}}) {
            if (value->target() == target && (glide || value->state() != QAbstractAnimation::Running))
                continue;
            if (glide)
                value->animateTo(target, *motion);
            else
                value->jumpTo(target);
        }
        showPlace(i);
        y += h + spacing;
    }
}

void Checklist::showPlace(size_t index)
{
    const int top = int(std::lround(m_places[index].top->value()));
    const int h = int(std::lround(m_places[index].height->value()));
    m_rows[index]->setGeometry(0, top, width(), h);
    // A row on its way up from below the new bottom stays in sight.
    if (top + h > height())
        resize(width(), top + h);
}

void Checklist::settle()
{
    for (const Place &place : m_places) {
        place.top->jumpTo(place.top->target());
        place.height->jumpTo(place.height->target());
    }
}

void Checklist::resizeEvent(QResizeEvent *event)
{
    // The rows' heights follow the width alone; a change of height is the
    // window's layout or a row gliding below the bottom.
    if (event->size().width() != event->oldSize().width())
        place(std::nullopt);
    QWidget::resizeEvent(event);
}
