#pragma once
// The window's whole content, 760 × 470: the brand panel on the left and the
// column on the right with the header, the middle (the checklist, or the
// language picker on the first screen) and the footer. It is evaluated again
// after every change the model announces, equal values included: every text
// is looked up anew and nothing is kept between evaluations but the widgets
// themselves.

#include "core/Installer.h"
#include "window/Animation.h"
#include "window/Mark.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class BrandPanel;
class Checklist;
class Footer;
class Header;
class LanguagePicker;
class Pill;

class InstallerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 760;
    static constexpr int height = 470;
    static constexpr int columnLeft = 340;
    static constexpr int columnWidth = 380;
    static constexpr int columnTop = 38;
    static constexpr int columnBottom = 440;
    static constexpr int middleTop = 26;

    explicit InstallerView(Installer &model, QWidget *parent = nullptr);

    Installer &installer() const { return m_model; }

    // What the view shows, derived from the model at each call.
    QString phaseKey() const;
    Marks marks() const;
    std::optional<QString> downloadMeta() const;
    QString title() const;
    QString line() const;
    double barFraction() const;
    bool reduceMotion() const;

    // The column's animation for a change of screen.
    Motion columnMotion() const;

    // Reads the model and brings every piece up to date.
    void evaluate();
    // Ends every running transition (screenshots, tests).
    void settle();

    BrandPanel *brandPanel() const { return m_brand; }
    Header *header() const { return m_header; }
    Checklist *checklist() const { return m_checklist; }
    Footer *footer() const { return m_footer; }
    // The language grid, on the first screen only.
    LanguagePicker *picker() const { return m_picker; }
    // Headers still fading out.
    QList<Header *> leavingHeaders() const;
    // How many times the header was replaced.
    int headerChanges() const { return m_headerChanges; }

    // The shown, enabled button that Return and Enter press, if any.
    Pill *defaultButton() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void replaceHeader(const QString &key, const std::optional<Motion> &motion);
    void layOutColumn(const std::optional<Motion> &motion);
    void showPicker(bool shown, const std::optional<Motion> &motion);
    void takeFocusToHeader();

    Installer &m_model;
    BrandPanel *m_brand;
    Header *m_header = nullptr;
    QList<QPointer<Header>> m_leaving;
    Checklist *m_checklist;
    LanguagePicker *m_picker = nullptr;
    QPointer<LanguagePicker> m_leavingPicker;
    Footer *m_footer;
    AnimatedValue m_middleY;
    int m_headerChanges = 0;
    bool m_evaluated = false;
};
