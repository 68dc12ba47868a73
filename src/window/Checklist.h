#pragma once
// The three checklist rows (download, check, copy), 14 points apart. The rows
// and their mark dots live as long as the checklist does.

#include "window/ChecklistRow.h"

#include <QWidget>

#include <array>

class Checklist : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 14;

    explicit Checklist(QWidget *parent = nullptr);

    // One evaluation: the rows' texts, the three marks and the download row's
    // note. A change of the marks animates with motion.
    void set(const std::array<QString, checklistSteps> &texts, const Marks &marks, const std::optional<QString> &downloadMeta,
             const std::optional<Motion> &motion);

    Marks marks() const;
    ChecklistRow *row(int index) const { return m_rows[size_t(index)]; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {380, heightForWidth(380)}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    std::array<ChecklistRow *, checklistSteps> m_rows;
};
