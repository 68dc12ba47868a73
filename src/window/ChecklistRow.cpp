/*
 * Lays out and paints one row: the mark dot at the left, wrapped text beside it, a note against
 * the right edge. set() compares the new values with the old ones and asks for a new layout or
 * only a small repaint. Measuring and painting both go through textRoom() and lines(), so the
 * height reported to the parent fits the lines drawn. The height is cached by width alone, so
 * whatever changes the text or the note's room must reset that cache.
 */
#include "window/ChecklistRow.h"

#include "window/Fonts.h"
#include "window/HeardChange.h"
#include "window/LineBreaking.h"
#include "window/Palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QFont textFont() { return Fonts::system(14.5); }
QFont metaFont() { return Fonts::monospacedDigits(12.5); }

double textOpacity(Mark mark) { return mark == Mark::todo ? Palette::secondary().alphaF() : 1.0; }

} // namespace

ChecklistRow::ChecklistRow(QWidget *parent)
    : QWidget(parent), m_dot(new MarkDot(Mark::todo, this)), m_textOpacity(textOpacity(Mark::todo), this)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Each step of the fade repaints the text's area alone; the note and the row's size do not
    // depend on the opacity.
    connect(&m_textOpacity, &AnimatedValue::valueChanged, this, [this] { update(textRect(width(), height()).toAlignedRect()); });
    m_heardDescription = new HeardChange(
        this, QAccessible::DescriptionChanged, [this] { return description(); }, std::chrono::milliseconds(500));
}

QString ChecklistRow::description() const
{
    // A failed mark hides the note from readers, even when no problem text was set.
    if (mark() == Mark::failed)
        return m_problem;
    return m_meta.value_or(QString());
}

void ChecklistRow::settle()
{
    m_textOpacity.jumpTo(m_textOpacity.target());
    m_dot->settle();
}

void ChecklistRow::set(const QString &text, Mark mark, const std::optional<QString> &meta,
                       const std::optional<Motion> &motion)
{
    const bool textChanged = text != m_text;
    const bool metaChanged = meta != m_meta;
    // The old rectangle and height must be taken before the members change; afterwards both calls
    // would answer for the new note.
    const QRectF oldMeta = metaRect();
    const int oldHeight = heightForWidth(width());
    m_text = text;
    m_meta = meta;
    // Only grows here, so a shorter note never widens the text's room; keepRoomFor() alone can
    // lower it.
    m_noteReserve = std::max(m_noteReserve, metaWidth());
    m_dot->setMark(mark, motion);
    if (motion)
        m_textOpacity.animateTo(textOpacity(mark), *motion);
    else
        m_textOpacity.jumpTo(textOpacity(mark));
    if (textChanged) {
        m_heightCache.reset();
        updateGeometry();
        update();
    } else if (metaChanged) {
        // Progress reports change only the note: repaint just its place.
        m_heightCache.reset(); // the note's width narrows the text
        if (heightForWidth(width()) != oldHeight) {
            updateGeometry();
            update();
        } else {
            // Covers both places: when a note shrinks from 70 to 60 wide, the 10 at its left must
            // be cleared too.
            update(oldMeta.united(metaRect()).toAlignedRect());
        }
    }
    // Comes last because description() reads the mark and the note just stored.
    m_heardDescription->check();
}

QColor ChecklistRow::textColour() const
{
    return Palette::white(m_textOpacity.value());
}

void ChecklistRow::keepRoomFor(const QStringList &notes)
{
    double widest = 0;
    for (const QString &note : notes)
        widest = std::max(widest, noteWidth(note));
    // Exact comparison works because noteWidth() gives whole numbers. An empty list gives 0 and so
    // drops the reserve.
    if (widest == m_noteReserve)
        return;
    m_noteReserve = widest;
    m_heightCache.reset();
    updateGeometry();
    update();
}

double ChecklistRow::noteWidth(const QString &note)
{
    return std::ceil(QFontMetricsF(metaFont()).horizontalAdvance(note));
}

double ChecklistRow::metaWidth() const
{
    return m_meta ? noteWidth(*m_meta) : 0;
}

double ChecklistRow::textRoom(int width) const
{
    // The text, the flexible spacer and the note, with the row's gap between
    // each: the note's room is kept whether or not a note shows now.
    const double note = std::max(metaWidth(), m_noteReserve);
    // With a note 60 wide this is 12 + 8 + 12 + 60 = 92; without note or reserve it is 20. A row
    // too narrow for it all gets room 0, not a negative width.
    const double trailing = gap + minSpacer + (note > 0 ? gap + note : 0);
    return std::max(0.0, width - (MarkDot::size + gap) - trailing);
}

// Progress reports change the note many times a second; the text's lines
// change only with the text or its room.
const TextLines &ChecklistRow::lines(double room) const
{
    // The reference returned stays good only until a call with another text or room lays the lines
    // out again.
    if (!m_lines || m_lines->text != m_text || m_lines->room != room)
        m_lines = Lines{m_text, room, TextLines(m_text, textFont(), room)};
    return m_lines->lines;
}

QRectF ChecklistRow::textRect(int width, int height) const
{
    return QRectF(MarkDot::size + gap, 0, textRoom(width), height);
}

int ChecklistRow::heightForWidth(int width) const
{
    // Holds one width at a time: asking for another, as sizeHint() does with 380, replaces the
    // entry.
    if (m_heightCache && m_heightCache->first == width)
        return m_heightCache->second;
    const double needed = lines(textRoom(width)).height();
    const int height = std::max(MarkDot::size, int(std::ceil(needed)));
    m_heightCache = std::pair{width, height};
    return height;
}

QSize ChecklistRow::sizeHint() const
{
    return {380, heightForWidth(380)};
}

QRectF ChecklistRow::metaRect() const
{
    if (!m_meta)
        return {};
    const double w = metaWidth();
    // Uses the current note's width, not the reserve, so a narrower note keeps its right edge and
    // leaves blank room at its left.
    return QRectF(width() - w, 0, w, height());
}

void ChecklistRow::placeDot()
{
    m_dot->move(0, (height() - MarkDot::size) / 2);
}

void ChecklistRow::resizeEvent(QResizeEvent *event)
{
    placeDot();
    QWidget::resizeEvent(event);
}

void ChecklistRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(textFont());
    painter.setPen(textColour());
    const QRectF frame = textRect(width(), height());
    const TextLines &shown = lines(frame.width());
    // Centred in the row's present height, which may differ from heightForWidth() while the
    // checklist glides it.
    shown.draw(painter, QPointF(frame.left(), (frame.height() - shown.height()) / 2));
    if (m_meta) {
        painter.setFont(metaFont());
        painter.setPen(Palette::tertiary());
        painter.drawText(metaRect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, *m_meta);
    }
}
