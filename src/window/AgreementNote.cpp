#include "window/AgreementNote.h"

#include "window/AgreementLink.h"
#include "window/Fonts.h"
#include "window/LineBreaking.h"
#include "window/Palette.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>

namespace {

constexpr QChar wordJoiner(0x2060);

} // namespace

AgreementNote::AgreementNote(const QString &markdown, QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    m_document.setDefaultFont(Fonts::system(12.5));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMarkdown(markdown);
}

void AgreementNote::setMarkdown(const QString &markdown)
{
    m_document.clear();
    m_balanced.reset();
    // A text that is not Markdown we can show is left empty; the padding stays.
    if (const auto text = parsable(markdown)) {
        m_document.setMarkdown(*text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectCommonMark |
                                                                      QTextDocument::MarkdownNoHTML));
        style();
        keepPhrasesTogether();
    }
    if (const QString name = plainText(); name != accessibleName())
        setAccessibleName(name); // looked up again at every redraw: told only when it changed
    updateKeyboardLinks();
    updateGeometry();
    update();
}

std::optional<QString> AgreementNote::parsable(const QString &markdown)
{
    // Markdown itself accepts any text; what cannot be shown is text that is
    // not well-formed Unicode, or that carries a NUL.
    if (!QStringView(markdown).isValidUtf16() || markdown.contains(QChar(u'\0')))
        return std::nullopt;
    return markdown;
}

// Every fragment in the note's size and colour; links in the link colour, as
// text rather than underlined.
void AgreementNote::style()
{
    const QFont font = Fonts::system(12.5);
    struct Span {
        int position;
        int length;
        QTextCharFormat format;
    };
    // Collected first: restyling merges fragments under a running iteration.
    QList<Span> spans;
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat paragraph = block.blockFormat();
        paragraph.setTopMargin(0);
        paragraph.setBottomMargin(0);
        // Lines as high as the primary font's, 2 apart, whatever fallback
        // font draws the characters.
        paragraph.setLineHeight(QFontMetricsF(font).height() + 2, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(paragraph);
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (const QTextFragment piece = fragment.fragment(); piece.isValid())
                spans.append({piece.position(), piece.length(), piece.charFormat()});
    }
    for (Span &span : spans) {
        QFont pieceFont = font;
        pieceFont.setItalic(span.format.fontItalic());
        if (span.format.fontWeight() > QFont::Normal)
            pieceFont.setWeight(QFont::Weight(span.format.fontWeight()));
        span.format.setFont(pieceFont, QTextCharFormat::FontPropertiesAll);
        span.format.setForeground(span.format.isAnchor() ? Palette::link() : Palette::secondary());
        span.format.setFontUnderline(false);
        QTextCursor cursor(&m_document);
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(span.format);
    }
}

// The text wraps in the narrowest width that needs no more lines than the
// whole width does, so its lines come out even and no word stands alone on
// the last one.
void AgreementNote::layOutFor(int width) const
{
    if (!m_balanced || m_balanced->first != width) {
        const auto lines = [this](int w) {
            m_document.setTextWidth(w);
            int count = 0;
            for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next())
                count += block.layout()->lineCount();
            return count;
        };
        const int wanted = lines(width);
        int low = width / 2, high = width;
        while (wanted > 1 && low < high) {
            const int middle = (low + high) / 2;
            if (lines(middle) <= wanted)
                high = middle;
            else
                low = middle + 1;
        }
        m_balanced = std::pair{width, wanted > 1 ? high : width};
    }
    if (m_document.textWidth() != m_balanced->second)
        m_document.setTextWidth(m_balanced->second);
}

// Qt's own wrapping would break Japanese anywhere between two characters:
// a word joiner goes wherever a break would cut a word or a phrase, so the
// lines break between phrases, as the window's other texts do. Only where
// every piece stays narrower than the note's usual width.
void AgreementNote::keepPhrasesTogether()
{
    const QString text = m_document.toPlainText();
    const QList<int> joins = LineBreaking::avoided(text);
    if (joins.isEmpty())
        return;
    // The pieces left between the remaining breaks must each fit on a line.
    const QFontMetricsF metrics(Fonts::system(12.5));
    int from = 0;
    for (const int position : LineBreaking::opportunities(text) + QList<int>{int(text.size())}) {
        if (joins.contains(position))
            continue;
        if (metrics.horizontalAdvance(text.mid(from, position - from)) > columnWidth * 0.9)
            return;
        from = position;
    }
    for (auto it = joins.crbegin(); it != joins.crend(); ++it) {
        QTextCursor cursor(&m_document);
        cursor.setPosition(*it);
        cursor.insertText(QString(wordJoiner), cursor.charFormat());
    }
}

QString AgreementNote::plainText() const { return m_document.toPlainText().remove(wordJoiner); }

int AgreementNote::documentHeight(int width) const
{
    if (m_document.isEmpty())
        return 0;
    layOutFor(width);
    return int(std::ceil(m_document.size().height()));
}

int AgreementNote::heightForWidth(int width) const { return documentHeight(width) + bottomPadding; }

QSize AgreementNote::sizeHint() const
{
    const int width = columnWidth;
    return {width, heightForWidth(width)};
}

QSize AgreementNote::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : columnWidth)}; }

void AgreementNote::resizeEvent(QResizeEvent *)
{
    layOutFor(width());
    placeKeyboardLinks();
}

void AgreementNote::paintEvent(QPaintEvent *)
{
    if (m_document.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    layOutFor(width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Palette::secondary());
    m_document.documentLayout()->draw(&painter, context);

    // The focus rule the footer's text buttons show, under every line of the link Tab reached.
    const auto focused = std::find_if(m_links.begin(), m_links.end(), [](auto *link) { return link->showsFocus(); });
    if (focused == m_links.end())
        return;
    const QList<Area> found = areas();
    const qsizetype index = focused - m_links.begin();
    if (index >= found.size())
        return;
    constexpr qreal rule = 2;
    for (const QRectF &line : found[index].lines) {
        const QRectF bar(line.left(), std::min(line.bottom(), height() - rule), line.width(), rule);
        QPainterPath path;
        path.addRoundedRect(bar, rule / 2, rule / 2);
        painter.fillPath(path, Palette::link());
    }
}

QList<AgreementNote::Area> AgreementNote::areas() const
{
    QList<Area> found;
    if (m_document.isEmpty())
        return found;
    layOutFor(width());
    const auto *layout = m_document.documentLayout();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const QTextLayout *text = block.layout();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            if (!piece.isValid() || !piece.charFormat().isAnchor())
                continue;
            const QString href = piece.charFormat().anchorHref();
            if (found.isEmpty() || found.back().href != href || found.back().end != piece.position())
                found.append({href, {}, 0, {}});
            Area &area = found.back();
            area.text += QString(piece.text()).remove(wordJoiner);
            area.end = piece.position() + piece.length();
            // Each line the piece runs on, without the space a line ends with.
            int from = piece.position() - block.position();
            const int to = from + piece.length();
            while (from < to) {
                const QTextLine line = text->lineForTextPosition(from);
                if (!line.isValid())
                    break;
                const int lineEnd = std::min(to, line.textStart() + line.textLength());
                if (lineEnd <= from)
                    break;
                int shown = lineEnd;
                while (shown > from && block.text().at(shown - 1).isSpace())
                    --shown;
                const qreal left = line.cursorToX(from), right = line.cursorToX(shown);
                area.lines.append(QRectF(origin.x() + left, origin.y() + line.y(), right - left, line.height()));
                from = lineEnd;
            }
        }
    }
    return found;
}

void AgreementNote::updateKeyboardLinks()
{
    const QList<Area> found = areas();
    const bool same = found.size() == m_links.size() &&
                      std::equal(found.begin(), found.end(), m_links.begin(), [](const Area &area, AgreementLink *link) {
                          return link->destination() == QUrl(area.href) && link->text() == area.text;
                      });
    if (!same) {
        for (AgreementLink *link : std::exchange(m_links, {})) {
            link->hide();
            link->deleteLater();
        }
        for (const Area &area : found) {
            auto *link = new AgreementLink(area.text, QUrl(area.href), this);
            link->setObjectName(QStringLiteral("agreementLink"));
            link->show();
            m_links.append(link);
        }
    }
    placeKeyboardLinks();
}

void AgreementNote::placeKeyboardLinks()
{
    const QList<Area> found = areas();
    for (qsizetype i = 0; i < m_links.size() && i < found.size(); ++i) {
        QRectF covered;
        for (const QRectF &line : found[i].lines)
            covered = covered.united(line);
        m_links[i]->setGeometry(covered.toAlignedRect());
    }
}

QString AgreementNote::linkAt(const QPointF &point) const
{
    if (m_document.isEmpty())
        return {};
    layOutFor(width());
    return m_document.documentLayout()->anchorAt(point);
}

QList<std::pair<QString, QRectF>> AgreementNote::links() const
{
    QList<std::pair<QString, QRectF>> found;
    layOutFor(width());
    const auto *layout = m_document.documentLayout();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            if (!piece.isValid() || !piece.charFormat().isAnchor())
                continue;
            // The first glyph of the link's first line is enough to point at.
            const QTextLine line = block.layout()->lineForTextPosition(piece.position() - block.position());
            if (!line.isValid())
                continue;
            const qreal x = line.cursorToX(piece.position() - block.position());
            const qreal end = line.cursorToX(std::min(piece.position() + piece.length(),
                                                      block.position() + line.textStart() + line.textLength()) -
                                             block.position());
            found.append({piece.charFormat().anchorHref(),
                          QRectF(origin.x() + x, origin.y() + line.y(), end - x, line.height())});
        }
    }
    return found;
}

void AgreementNote::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void AgreementNote::leaveEvent(QEvent *) { unsetCursor(); }

void AgreementNote::mousePressEvent(QMouseEvent *event)
{
    m_pressedLink = event->button() == Qt::LeftButton ? linkAt(event->position()) : QString();
    event->setAccepted(!m_pressedLink.isEmpty());
}

// A link opens when the button is released over the link it went down on.
void AgreementNote::mouseReleaseEvent(QMouseEvent *event)
{
    const QString pressed = std::exchange(m_pressedLink, QString());
    if (event->button() != Qt::LeftButton || pressed.isEmpty() || linkAt(event->position()) != pressed)
        return;
    QDesktopServices::openUrl(QUrl(pressed));
}
