#include "window/AgreementNote.h"

#include "window/Fonts.h"
#include "window/Palette.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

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
    // A text that is not Markdown we can show is left empty; the padding stays.
    if (const auto text = parsable(markdown)) {
        m_document.setMarkdown(*text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectCommonMark |
                                                                      QTextDocument::MarkdownNoHTML));
        style();
    }
    setAccessibleName(m_document.toPlainText());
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
        paragraph.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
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

int AgreementNote::documentHeight(int width) const
{
    if (m_document.isEmpty())
        return 0;
    m_document.setTextWidth(width);
    return int(std::ceil(m_document.size().height()));
}

int AgreementNote::heightForWidth(int width) const { return documentHeight(width) + bottomPadding; }

QSize AgreementNote::sizeHint() const
{
    const int width = columnWidth;
    return {width, heightForWidth(width)};
}

QSize AgreementNote::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : columnWidth)}; }

void AgreementNote::resizeEvent(QResizeEvent *) { m_document.setTextWidth(width()); }

void AgreementNote::paintEvent(QPaintEvent *)
{
    if (m_document.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_document.setTextWidth(width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Palette::secondary());
    m_document.documentLayout()->draw(&painter, context);
}

QString AgreementNote::linkAt(const QPointF &point) const
{
    if (m_document.isEmpty())
        return {};
    m_document.setTextWidth(width());
    return m_document.documentLayout()->anchorAt(point);
}

QList<std::pair<QString, QRectF>> AgreementNote::links() const
{
    QList<std::pair<QString, QRectF>> found;
    m_document.setTextWidth(width());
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
