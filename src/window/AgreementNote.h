#pragma once
// The welcome screen's agreement: a short Markdown text with links, wrapped
// within the width it is given, its 18-point bottom padding included. A click
// on a link, or Return or Space on a link that Tab reached, opens the address
// through the desktop's default handler.

#include <QTextDocument>
#include <QWidget>

class AgreementLink;

#include <optional>

class AgreementNote : public QWidget {
    Q_OBJECT

public:
    static constexpr int bottomPadding = 18;
    static constexpr int columnWidth = 380; // what it wraps in before it is laid out

    explicit AgreementNote(const QString &markdown, QWidget *parent = nullptr);
    // Parses the text anew; a text that cannot be shown leaves the note empty.
    void setMarkdown(const QString &markdown);

    // The text as a document, or none when it is not Markdown we can show.
    static std::optional<QString> parsable(const QString &markdown);

    QString plainText() const;
    // The link under a point of the widget, empty when there is none.
    QString linkAt(const QPointF &point) const;
    // Where each link's text lies, in the widget's coordinates, for pointing at it.
    QList<std::pair<QString, QRectF>> links() const;
    // The links as the keyboard reaches them, in the order of the text.
    QList<AgreementLink *> keyboardLinks() const { return m_links; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    // One link's text over all the lines it runs on.
    struct Area {
        QString href;
        QString text;
        int end = 0; // where its text ends in the document
        QList<QRectF> lines;
    };

    void style();
    void keepPhrasesTogether();
    int documentHeight(int width) const;
    void layOutFor(int width) const;
    QList<Area> areas() const;
    // Keeps one keyboard link per link of the text, laid over its text.
    void updateKeyboardLinks();
    void placeKeyboardLinks();

    mutable QTextDocument m_document;
    QString m_pressedLink;
    QList<AgreementLink *> m_links;
    // The width the text wraps in, for the width it is given.
    mutable std::optional<std::pair<int, int>> m_balanced;
};
