#include "window/LanguagePicker.h"

#include "core/Installer.h"
#include "window/ControlStyle.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal endPadding = 16;  // from each rounded end to the flag and the checkmark
constexpr qreal itemSpacing = 10; // between flag, name and checkmark
constexpr qreal flagSize = 18;
constexpr qreal nameSize = 14.5;
constexpr qreal checkSize = 11;
constexpr int changeMillis = 150;

QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

// The "checkmark" symbol at a point size and heavy weight, as a stroked path
// whose box is about as wide and high as the symbol's.
QSizeF checkmarkSize(qreal points) { return {points * 0.98, points * 0.9}; }

void drawCheckmark(QPainter &painter, const QRectF &box, const QColor &colour, qreal points)
{
    const qreal stroke = points * 0.19;
    const QRectF inner = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPainterPath tick;
    tick.moveTo(inner.left(), inner.top() + inner.height() * 0.56);
    tick.lineTo(inner.left() + inner.width() * 0.36, inner.bottom());
    tick.lineTo(inner.right(), inner.top());
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

} // namespace

QString LanguageCapsule::flag(InstallerLanguage language)
{
    // The regional indicators of the country's code; English shows the
    // United States, Portuguese Portugal.
    static const char *const countries[] = {"US", "JP", "ES", "DE", "FR", "KR", "RU", "PT"};
    const char *country = countries[language.code()];
    QString text;
    for (int i = 0; i < 2; ++i)
        text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(0x1F1E6 + (country[i] - 'A'))}.data(), 1);
    return text;
}

QString LanguageCapsule::nativeName(InstallerLanguage language)
{
    switch (language.code()) {
    case InstallerLanguage::en: return QStringLiteral("English");
    case InstallerLanguage::ja: return QStringLiteral("日本語");
    case InstallerLanguage::es: return QStringLiteral("Español");
    case InstallerLanguage::de: return QStringLiteral("Deutsch");
    case InstallerLanguage::fr: return QStringLiteral("Français");
    case InstallerLanguage::ko: return QStringLiteral("한국어");
    case InstallerLanguage::ru: return QStringLiteral("Русский");
    case InstallerLanguage::pt: return QStringLiteral("Português");
    }
    return {};
}

LanguageCapsule::LanguageCapsule(InstallerLanguage language, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_language(language), m_selection(selected ? 1 : 0)
{
    setObjectName(QStringLiteral("language-") + language.rawValue());
    setText(nativeName(language));
    setCheckable(true); // assistive technology reads the selection as checked
    setChecked(selected);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_change.setDuration(changeMillis);
    m_change.setEasingCurve(easeOut());
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_selection = value.toReal();
        update();
    });
}

void LanguageCapsule::select(bool selected)
{
    setChecked(selected);
    const qreal target = selected ? 1 : 0;
    if (m_change.state() == QAbstractAnimation::Running && m_change.endValue().toReal() == target)
        return;
    m_change.stop();
    if (m_selection == target)
        return;
    m_change.setStartValue(m_selection);
    m_change.setEndValue(target);
    m_change.start();
}

QSize LanguageCapsule::sizeHint() const { return {185, capsuleHeight}; }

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
    const qreal s = m_selection;

    painter.fillPath(capsule(), mix(QColor::fromRgbF(1, 1, 1, 0.08f), ControlStyle::accent(), s));

    QColor ink = ControlStyle::text();
    ink.setAlphaF(float(0.75 + 0.25 * s));
    const QRectF frame = rect();

    const QFont flagFont = ControlStyle::font(flagSize, QFont::Normal);
    const QString flagText = flag(m_language);
    const qreal flagWidth = QFontMetricsF(flagFont).horizontalAdvance(flagText);
    painter.setFont(flagFont);
    painter.setPen(ink);
    painter.drawText(QRectF(endPadding, 0, flagWidth, frame.height()), Qt::AlignLeft | Qt::AlignVCenter, flagText);

    const QSizeF tick = checkmarkSize(checkSize);
    const qreal nameLeft = endPadding + flagWidth + itemSpacing;
    // The name never takes more than one line; one that does not fit is elided.
    const qreal nameRoom = frame.width() - nameLeft - endPadding - (s > 0 ? tick.width() + itemSpacing : 0);
    const QRectF nameBox(nameLeft, 0, std::max<qreal>(0, nameRoom), frame.height());
    // The weight changes with the selection: the two weights cross-fade.
    for (const auto &[weight, share] : {std::pair{QFont::Medium, 1 - s}, std::pair{QFont::DemiBold, s}}) {
        if (share <= 0)
            continue;
        const QFont nameFont = ControlStyle::font(nameSize, weight);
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
        const QRectF box(frame.width() - endPadding - tick.width(), (frame.height() - tick.height()) / 2, tick.width(),
                         tick.height());
        drawCheckmark(painter, box, tickInk, checkSize);
    }

    if (hasFocus() && m_focusFromKeyboard) {
        const qreal ring = 2;
        const QRectF inset = frame.adjusted(ring / 2 + 1, ring / 2 + 1, -ring / 2 - 1, -ring / 2 - 1);
        QPainterPath outline;
        outline.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        painter.setPen(QPen(ControlStyle::link(), ring));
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

void LanguagePicker::showSelection()
{
    for (auto *capsule : m_capsules)
        capsule->select(capsule->language() == m_model.language());
}
