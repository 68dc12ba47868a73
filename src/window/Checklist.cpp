#include "window/Checklist.h"

#include "window/Accessibility.h"

Checklist::Checklist(QWidget *parent) : QWidget(parent)
{
    for (auto &row : m_rows)
        row = new ChecklistRow(this);
}

void Checklist::set(const std::array<QString, checklistSteps> &texts, const Marks &marks, const std::optional<QString> &downloadMeta,
                    const std::optional<Motion> &motion)
{
    const Marks before = this->marks();
    for (size_t i = 0; i < checklistSteps; ++i)
        m_rows[i]->set(texts[i], marks[i], i == 0 ? downloadMeta : std::nullopt, motion);
    place();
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

void Checklist::place()
{
    int y = 0;
    for (auto *row : m_rows) {
        const int h = row->heightForWidth(width());
        row->setGeometry(0, y, width(), h);
        y += h + spacing;
    }
}

void Checklist::resizeEvent(QResizeEvent *event)
{
    place();
    QWidget::resizeEvent(event);
}
