// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/styles.h"

#include "widgets/focus_mark.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {

const char* const style_property = "vornStyle";
const char* const focus_property = "vornFocus";
const QColor accent_hover("#c1354f");
const QColor secondary_hover("#0f3460");

/// A radio button drawn inside a margin of its own, which keeps its focus mark clear of the indicator and
/// the text.
class RadioButton : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

    // Qt's minimum size hint is this size hint.
    QSize sizeHint() const override { return QRadioButton::sizeHint() + margins(); }

protected:
    bool event(QEvent* event) override
    {
        // Chosen by its mnemonic, the button takes the focus too, as a click gives it: Tab and the arrow
        // keys go on from the choice, and a screen reader says it.
        if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous() &&
            focusPolicy() != Qt::NoFocus)
            setFocus(Qt::ShortcutFocusReason);
        return QRadioButton::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect =
            rect().adjusted(focus_mark_width, focus_mark_width, -focus_mark_width, -focus_mark_width);
        // The ring shows the focus; the style's faint rectangle around the text would only add to it.
        option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(QStyle::CE_RadioButton, option);
    }

protected:
    static QSize margins() { return {2 * focus_mark_width, 2 * focus_mark_width}; }
};

/// A radio button whose long text wraps onto more lines where the screen is narrow (a small screen, large
/// text), so that a long choice never pushes the page wider than the window.
class WrappedRadioButton : public RadioButton
{
public:
    using RadioButton::RadioButton;

    QSize sizeHint() const override
    {
        const int natural = fontMetrics().horizontalAdvance(visible_text()) + 1;
        // Two thirds of the screen at most, so that the page never grows wider than a window that fits it;
        // a line of a few words at the least.
        const int screen_width = screen() ? screen()->availableGeometry().width() : 0;
        const int shortest = fontMetrics().averageCharWidth() * shortest_line;
        const int text_width = std::min(natural, std::max(shortest, screen_width * 2 / 3));
        const QRect bounds =
            fontMetrics().boundingRect(QRect(0, 0, text_width, 1 << 20), text_flags(), text());
        return QSize(text_left() + bounds.width(), std::max(bounds.height(), indicator_size().height())) +
               margins();
    }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& point) const override { return rect().contains(point); }

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect inner =
            rect().adjusted(focus_mark_width, focus_mark_width, -focus_mark_width, -focus_mark_width);
        option.state &= ~QStyle::State_HasFocus;
        option.text.clear();
        option.rect = QRect(inner.left(), inner.top() + (inner.height() - indicator_size().height()) / 2,
                            text_left(), indicator_size().height());
        painter.drawControl(QStyle::CE_RadioButton, option);
        painter.drawItemText(inner.adjusted(text_left(), 0, 0, 0), text_flags(), palette(), isEnabled(),
                             text(), QPalette::WindowText);
    }

private:
    static constexpr int shortest_line = 20;

    QSize indicator_size() const
    {
        return {style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this),
                style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this)};
    }

    int text_left() const
    {
        return indicator_size().width() +
               style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
    }

    int text_flags() const
    {
        const bool underline = style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this);
        return Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap |
               (underline ? Qt::TextShowMnemonic : Qt::TextHideMnemonic);
    }

    QString visible_text() const
    {
        QString shown = text();
        return shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    }
};

QString rule(const QString& selector, const QString& body)
{
    return selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
}

QString selector(const QString& widget_class, const QString& style)
{
    return QStringLiteral("%1[%2=\"%3\"]").arg(widget_class, QLatin1String(style_property), style);
}

QString label_rule(const QString& style, const QColor& background, const QColor& text, const QString& font)
{
    return rule(selector(QStringLiteral("QLabel"), style),
                QStringLiteral("background-color: %1; color: %2; font: %3;")
                    .arg(background.name(), text.name(), font));
}

} // namespace

QString style_sheet(const Palette& p)
{
    const QString button = selector(QStringLiteral("QPushButton"), QStringLiteral("TButton"));
    const QString accent = selector(QStringLiteral("QPushButton"), QStringLiteral("Accent.TButton"));
    const QString secondary = selector(QStringLiteral("QPushButton"), QStringLiteral("Secondary.TButton"));

    QString sheet;
    sheet += rule(QStringLiteral("#vornMainWindow, #progressWindow"),
                  QStringLiteral("background-color: %1;").arg(p.bg_color.name()));
    sheet += rule(selector(QStringLiteral("QFrame"), QStringLiteral("TFrame")),
                  QStringLiteral("background-color: %1;").arg(p.bg_color.name()));
    sheet += label_rule(QStringLiteral("Title.TLabel"), p.bg_color, p.text_color,
                        QStringLiteral("bold 24pt \"Arial\""));
    sheet += label_rule(QStringLiteral("Subtitle.TLabel"), p.bg_color, p.text_color,
                        QStringLiteral("12pt \"Arial\""));
    sheet += label_rule(QStringLiteral("Step.TLabel"), p.bg_color, p.accent_color,
                        QStringLiteral("bold 12pt \"Arial\""));
    // The two variants take from the base whatever they do not set themselves. The focus shows as a
    // ring of the buttons' own (make_button), in place of the style's faint dotted rectangle.
    sheet += rule(QStringList{button, accent, secondary}.join(QStringLiteral(", ")),
                  QStringLiteral("background-color: %1; color: %2; font: 10pt \"Arial\"; padding: 8px;"
                                 " border: 1px solid %3; border-radius: 2px; outline: none;")
                      .arg(p.secondary_color.name(), p.text_color.name(), p.bg_color.name()));
    sheet += rule(accent, QStringLiteral("background-color: %1; font: bold 11pt \"Arial\"; padding: 10px;")
                              .arg(p.accent_color.name()));
    sheet += rule(accent + QStringLiteral(":hover"),
                  QStringLiteral("background-color: %1;").arg(accent_hover.name()));
    sheet += rule(secondary, QStringLiteral("padding: 6px;"));
    sheet += rule(secondary + QStringLiteral(":hover"),
                  QStringLiteral("background-color: %1;").arg(secondary_hover.name()));
    sheet += rule(selector(QStringLiteral("QFrame"), QStringLiteral("Listbox.TFrame")),
                  QStringLiteral("background-color: %1; border: 0px;").arg(p.light_bg.name()));
    // A list or text area in a light panel shows its focus with a dark frame where the panel shows. Its
    // colours are the sheet's too: Qt polishes a widget again when it moves into its holder, and that
    // takes back colours set on its palette before.
    const QString in_panel =
        QStringLiteral("QAbstractScrollArea[%1=\"panel\"]").arg(QLatin1String(focus_property));
    sheet += rule(in_panel, QStringLiteral("border: %1px solid %2; background-color: %2;"
                                           " selection-background-color: %3; selection-color: %4;")
                                .arg(focus_mark_width)
                                .arg(p.light_bg.name(), p.accent_color.name(), p.text_color.name()));
    sheet += rule(in_panel + QStringLiteral(":focus"),
                  QStringLiteral("border-color: %1;").arg(p.secondary_color.name()));
    return sheet;
}

void set_named_style(QWidget* widget, const QString& style)
{
    widget->setProperty(style_property, style);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void mark_focus_in_panel(QWidget* widget)
{
    widget->setProperty(focus_property, QStringLiteral("panel"));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QString named_style(const QWidget* widget)
{
    return widget->property(style_property).toString();
}

QFrame* make_frame(QWidget* parent, const QString& style)
{
    auto* frame = new QFrame(parent);
    set_named_style(frame, style);
    return frame;
}

QLabel* make_label(QWidget* parent, const QString& text, const QString& style)
{
    auto* label = new QLabel(text, parent);
    set_named_style(label, style);
    return label;
}

QPushButton* make_button(QWidget* parent, const QString& text, const QString& style)
{
    auto* button = new QPushButton(text, parent);
    set_named_style(button, style);
    button->setCursor(Qt::PointingHandCursor);
    // Return presses the button that has the focus, as Space does, in any window.
    button->setAutoDefault(true);
    // In the button's own text colour, which every named style sets far apart from its background.
    add_focus_mark(button, QPalette::ButtonText);
    return button;
}

QRadioButton* make_radio_button(QWidget* parent, const QString& text)
{
    auto* radio = new RadioButton(text, parent);
    radio->setAutoFillBackground(true);
    radio->setPalette(QApplication::style()->standardPalette());
    add_focus_mark(radio, QPalette::Highlight);
    return radio;
}

QRadioButton* make_wrapped_radio_button(QWidget* parent, const QString& text)
{
    auto* radio = new WrappedRadioButton(text, parent);
    radio->setAutoFillBackground(true);
    radio->setPalette(QApplication::style()->standardPalette());
    add_focus_mark(radio, QPalette::Highlight);
    return radio;
}
