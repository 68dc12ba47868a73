#pragma once
// The three checklist rows (download, check, copy), 14 points apart. The rows
// and their mark dots live as long as the checklist does.

#include "window/Animation.h"
#include "window/ChecklistRow.h"

#include <QStringList>
#include <QWidget>

#include <array>

class Checklist : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 14;

    explicit Checklist(QWidget *parent = nullptr);

    // The first evaluation of a screen: the notes the download row can show
    // on it, the widest of which it keeps room for until the next screen, so
    // that rows move only as screens change; they glide there with motion.
    struct NewScreen {
        QStringList downloadNotes;
        std::optional<Motion> motion;
    };

    // One evaluation: the rows' texts, the three marks and the download row's
    // note. A change of the marks animates with motion.
    void set(const std::array<QString, checklistSteps> &texts, const Marks &marks, const std::optional<QString> &downloadMeta,
             const std::optional<Motion> &motion, const std::optional<NewScreen> &newScreen = std::nullopt);

    Marks marks() const;
    ChecklistRow *row(int index) const { return m_rows[size_t(index)]; }
    // Puts every row where it is going at once.
    void settle();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {380, heightForWidth(380)}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where each row goes (the top and the height it glides to).
    struct Place {
        AnimatedValue *top;
        AnimatedValue *height;
    };
    void place(const std::optional<Motion> &motion);
    void showPlace(size_t index);

    std::array<ChecklistRow *, checklistSteps> m_rows;
    std::array<Place, checklistSteps> m_places;
};
