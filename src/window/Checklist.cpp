#include "window/Checklist.h"

#include "window/Accessibility.h"

Checklist::Checklist(QWidget *parent) : QWidget(parent)
{
    for (auto &row : m_rows)
        row = new ChecklistRow(this);
}

void Checklist::set(const std::array<QString, 3> &texts, const Marks &marks, const std::optional<QString> &downloadMeta,
                    const std::optional<Motion> &motion)
{
    const Marks before = this->marks();
    for (int i = 0; i < 3; ++i)
        m_rows[size_t(i)]->set(texts[size_t(i)], marks[size_t(i)], i == 0 ? downloadMeta : std::nullopt, motion);
    place();
    // Heard by assistive technology only where it is shown.
    if (isVisible())
        for (size_t i = 0; i < m_rows.size(); ++i)
            Accessibility::markChanged(m_rows[i], before[i], marks[i]);
}

Marks Checklist::marks() const
{
    return {m_rows[0]->mark(), m_rows[1]->mark(), m_rows[2]->mark()};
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
