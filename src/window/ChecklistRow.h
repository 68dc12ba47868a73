#pragma once
// One checklist line: the step's mark dot, its text, and an optional note at
// the right-hand end (the download row's megabytes). A todo step's text is
// dimmed; the dimming changes along with the dot's mark.

#include "window/LineBreaking.h"
#include "window/Mark.h"
#include "window/MarkDot.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

class HeardChange;

class ChecklistRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 12;      // between dot, text, spacer and note
    static constexpr int minSpacer = 8; // the flexible spacer between text and note, at the least

    explicit ChecklistRow(QWidget *parent = nullptr);

    // Takes what one evaluation of the window gives; motion animates a mark change.
    void set(const QString &text, Mark mark, const std::optional<QString> &meta, const std::optional<Motion> &motion);
    // Keeps room for the widest of the notes a screen can show, from its
    // first frame to its last, so the text's lines (and the rows below) stay
    // put while the note changes. No notes give the text the whole row.
    void keepRoomFor(const QStringList &notes);

    // What went wrong, told as the row's description while its mark is
    // failed; taken with the next set().
    void setProblem(const QString &problem) { m_problem = problem; }

    QString text() const { return m_text; }
    Mark mark() const { return m_dot->mark(); }
    std::optional<QString> meta() const { return m_meta; }
    // What a reader hears after the row's text: the problem of a failed
    // step, otherwise the note.
    QString description() const;
    MarkDot *dot() const { return m_dot; }
    // Ends a running change of the text's dimming.
    void settle();

    // The text's colour at this moment.
    QColor textColour() const;
    // Where the note is drawn, in the row's coordinates (empty without one).
    QRectF metaRect() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double metaWidth() const;
    static double noteWidth(const QString &note);
    // The width the text wraps in: what the dot, the note and the gaps leave.
    double textRoom(int width) const;
    const TextLines &lines(double room) const;
    QRectF textRect(int width, int height) const;
    void placeDot();

    QString m_text;
    std::optional<QString> m_meta;
    QString m_problem;
    MarkDot *m_dot;
    // The note changes with every progress report: readers hear it at most
    // twice a second.
    HeardChange *m_heardDescription;
    AnimatedValue m_textOpacity;
    // The room kept for the note on this screen: the widest it can show,
    // widened only by a note wider than foreseen.
    double m_noteReserve = 0;
    // The laid-out height for a width, until the texts change.
    mutable std::optional<std::pair<int, int>> m_heightCache;
    // The text's lines for the room they were laid out in.
    struct Lines {
        QString text;
        double room;
        TextLines lines;
    };
    mutable std::optional<Lines> m_lines;
};
