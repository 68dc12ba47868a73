#include "window/LanguagePicker.h"

#include "core/Installer.h"
#include "texts/LanguageTable.h"
#include "window/Fonts.h"
#include "window/Palette.h"
#include "window/Symbols.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

constexpr qreal endPadding = 16;  // from each rounded end to the flag and the checkmark
constexpr qreal itemSpacing = 10; // between flag, name and checkmark
constexpr qreal flagSize = 18;
constexpr qreal nameSize = 14.5;
constexpr qreal checkSize = 11;
constexpr double changeSeconds = 0.15;
constexpr double pressedOpacity = 0.7;

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

QString LanguageCapsule::flag(InstallerLanguage language)
{
    // The regional indicators of the region's code.
    const char *region = LanguageTable::row(language).flagRegion;
    const char32_t indicators[] = {char32_t(U'\U0001F1E6' + (region[0] - 'A')),
                                   char32_t(U'\U0001F1E6' + (region[1] - 'A'))};
    return QString::fromUcs4(indicators, 2);
}

QString LanguageCapsule::nativeName(InstallerLanguage language)
{
    return QString::fromUtf8(LanguageTable::row(language).nativeName);
}

LanguageCapsule::LanguageCapsule(InstallerLanguage language, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_language(language), m_selection(selected ? 1 : 0, this)
{
    setObjectName(QStringLiteral("language-") + language.rawValue());
    setText(nativeName(language));
    setCheckable(true); // assistive technology reads the selection as checked
    setChecked(selected);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(&m_selection, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

void LanguageCapsule::select(bool selected)
{
    setChecked(selected);
    m_selection.animateTo(selected ? 1 : 0, Motion::easeOut(changeSeconds));
}

QSize LanguageCapsule::sizeHint() const { return {185, capsuleHeight}; }

LanguageCapsule::DrawnFlag LanguageCapsule::drawFlag(InstallerLanguage language, qreal pixelRatio, int height,
                                                     double logicalDpi)
{
    // Drawn at the left edge of a box as high as the capsule, as the
    // capsule would draw it at its place: the box's left edge then lies on
    // whole device pixels in both, and the flag comes out pixel for pixel
    // the same. The box is wider than any flag; the same layout that draws
    // the flag measures its advance.
    const QSizeF box(flagSize * 4, height);
    QImage picture((box * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(Qt::transparent);
    QRectF used;
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(Fonts::system(flagSize, Fonts::Weight::regular, logicalDpi));
        painter.setPen(Palette::text());
        painter.drawText(QRectF(QPointF(), box), Qt::AlignLeft | Qt::AlignVCenter, flag(language), &used);
    }
    return DrawnFlag{pixelRatio, height, logicalDpi, used.width(), std::move(picture)};
}

// The flags prepareFlags() draws, one per language in code order.
QFuture<std::vector<LanguageCapsule::DrawnFlag>> &LanguageCapsule::preparedFlags()
{
    static QFuture<std::vector<DrawnFlag>> flags;
    return flags;
}

void LanguageCapsule::prepareFlags(QThreadPool *pool, qreal pixelRatio, int height)
{
    if (preparedFlags().isValid())
        return;
    const double dpi = Fonts::logicalDpi();
    preparedFlags() = QtConcurrent::run(pool, [pixelRatio, height, dpi] {
        std::vector<DrawnFlag> flags;
        for (const auto code : InstallerLanguage::allCases)
            flags.push_back(drawFlag(InstallerLanguage(code), pixelRatio, height, dpi));
        return flags;
    });
}

void LanguageCapsule::waitForPreparedFlags()
{
    preparedFlags().waitForFinished();
}

const LanguageCapsule::DrawnFlag &LanguageCapsule::drawnFlag(qreal pixelRatio, int height)
{
    const double dpi = Fonts::logicalDpi();
    const auto fits = [&](const DrawnFlag &drawn) {
        return drawn.pixelRatio == pixelRatio && drawn.height == height && drawn.logicalDpi == dpi;
    };
    for (const DrawnFlag &drawn : m_flags)
        if (fits(drawn))
            return drawn;
    DrawnFlag drawn = [&] {
        if (const auto &prepared = preparedFlags(); prepared.isValid()) {
            const std::vector<DrawnFlag> flags = prepared.result();
            if (const DrawnFlag &candidate = flags[m_language.code()]; fits(candidate))
                return candidate;
        }
        return drawFlag(m_language, pixelRatio, height, dpi);
    }();
    // A window stays on one or two screens' scales; a few kept pictures are enough.
    if (m_flags.size() == 2)
        m_flags.erase(m_flags.begin());
    return m_flags.emplace_back(std::move(drawn));
}

QPainterPath LanguageCapsule::capsule() const
{
    const QRectF frame = rect();
    const qreal radius = frame.height() / 2;
    QPainterPath path;
    path.addRoundedRect(frame, radius, radius);
    return path;
}

// Anywhere inside the capsule, its empty middle too; not the corners outside its rounded ends.
bool LanguageCapsule::hitButton(const QPoint &pos) const { return capsule().contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void LanguageCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal s = std::clamp(m_selection.value(), 0.0, 1.0);
    // The capsule is a plain button: held down, the whole label dims.
    painter.setOpacity(isDown() ? pressedOpacity : 1.0);

    painter.fillPath(capsule(), mix(Palette::white(0.08), Palette::accent(), s));

    QColor ink = Palette::text();
    ink.setAlphaF(float(0.75 + 0.25 * s));
    const QRectF frame = rect();

    // The scale to device pixels: the screen's pixel ratio, or that of the
    // picture the capsule is rendered into.
    const DrawnFlag &drawn = drawnFlag(painter.deviceTransform().m11(), height());
    const qreal flagWidth = drawn.advance;
    painter.drawImage(QPointF(endPadding, 0), drawn.picture);

    const QPainterPath tick = Symbols::checkmark(checkSize);
    const QRectF tickBox = tick.boundingRect();
    const qreal nameLeft = endPadding + flagWidth + itemSpacing;
    // The name never takes more than one line; one that does not fit is elided.
    const qreal nameRoom = frame.width() - nameLeft - endPadding - (s > 0 ? tickBox.width() + itemSpacing : 0);
    const QRectF nameBox(nameLeft, 0, std::max<qreal>(0, nameRoom), frame.height());
    // The weight changes with the selection: the two weights cross-fade.
    for (const auto &[weight, share] :
         {std::pair{Fonts::Weight::medium, 1 - s}, std::pair{Fonts::Weight::semibold, s}}) {
        if (share <= 0)
            continue;
        const QFont nameFont = Fonts::system(nameSize, weight);
        QColor nameInk = ink;
        nameInk.setAlphaF(float(ink.alphaF() * share));
        painter.setFont(nameFont);
        painter.setPen(nameInk);
        const QString name = QFontMetricsF(nameFont).elidedText(text(), Qt::ElideRight, nameBox.width());
        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
    }

    if (s > 0) {
        QColor tickInk = ink;
        tickInk.setAlphaF(float(ink.alphaF() * s));
        // The symbol's path is centred on the origin; its trailing edge goes 16 from the end.
        painter.save();
        painter.translate(frame.width() - endPadding - tickBox.right(), frame.height() / 2 - tickBox.center().y());
        painter.fillPath(tick, tickInk);
        painter.restore();
    }

    if (hasFocus() && m_focusFromKeyboard) {
        const qreal ring = 2;
        const QRectF inset = frame.adjusted(ring / 2 + 1, ring / 2 + 1, -ring / 2 - 1, -ring / 2 - 1);
        QPainterPath outline;
        outline.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        painter.setPen(QPen(Palette::link(), ring));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
}

// The ring shows where Tab has moved, not where the window put the focus on opening.
void LanguageCapsule::focusInEvent(QFocusEvent *event)
{
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

LanguagePicker::LanguagePicker(Installer &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(spacing);
    grid->setVerticalSpacing(spacing);
    int index = 0;
    for (const auto code : InstallerLanguage::allCases) {
        const InstallerLanguage language(code);
        auto *capsule = new LanguageCapsule(language, language == model.language(), this);
        m_capsules[index] = capsule;
        grid->addWidget(capsule, index / 2, index % 2);
        connect(capsule, &QAbstractButton::clicked, this, [this, language] { pick(m_model, language); });
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&model, &Installer::languageChanged, this, &LanguagePicker::showSelection);
}

void LanguagePicker::pick(Installer &model, InstallerLanguage language)
{
    InstallerLanguage::setCurrent(language);
    model.setLanguage(language);
}

LanguageCapsule *LanguagePicker::capsule(InstallerLanguage language) const { return m_capsules[language.code()]; }

void LanguagePicker::settle()
{
    for (auto *capsule : m_capsules)
        capsule->settle();
}

void LanguagePicker::showSelection()
{
    for (auto *capsule : m_capsules)
        capsule->select(capsule->language() == m_model.language());
}
