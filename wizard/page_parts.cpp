// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/page_parts.h"

#include "widgets/dialogs.h"
#include "widgets/layout.h"
#include "widgets/styles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

// The page must already have its box layout, as the frame is added to the end of it.
QFrame* add_navigation(QWidget* page, const char* name)
{
    QFrame* navigation = make_frame(page);
    navigation->setObjectName(QLatin1String(name));
    pack(box_layout(page), navigation, QMargins(0, 20, 0, 20));
    // Gives the frame the layout that add_navigation_button later finds through box_layout;
    // without it there would be nowhere to pack the buttons.
    make_row(navigation);
    return navigation;
}

// Buttons stand in the row in the order of the calls, each with 10 pixels on either side, so two
// neighbours are 20 apart.
QPushButton* add_navigation_button(QFrame* navigation, const QString& text, const QString& style,
                                   const char* name)
{
    QPushButton* button = make_button(navigation, text, style);
    button->setObjectName(QLatin1String(name));
    pack(box_layout(navigation), button, QMargins(10, 0, 10, 0));
    return button;
}

QFrame* add_captioned_group(QWidget* page, const char* name, const QString& caption, int margin)
{
    QFrame* group = make_frame(page);
    const QString group_name = QLatin1String(name);
    group->setObjectName(group_name);
    pack(box_layout(page), group, QMargins(0, margin, 0, margin));
    QBoxLayout* column = make_column(group);
    QLabel* label = make_label(group, caption, QStringLiteral("Subtitle.TLabel"));
    // The caption's object name comes from the group's: a group named "days" gets "days_caption".
    label->setObjectName(group_name + QStringLiteral("_caption"));
    pack(column, label, QMargins(0, 5, 0, 5));
    return group;
}

// The cast is not checked at run time, so `frame` must have been given a box layout, as make_row
// and make_column do. A frame without a layout gives null.
QBoxLayout* box_layout(QWidget* frame)
{
    return static_cast<QBoxLayout*>(frame->layout());
}

void warn_ambiguous_folder(QWidget* parent, const QString& answer)
{
    dialogs::show_warning(
        parent, QStringLiteral("Advertencia"),
        QStringLiteral("Hay varias carpetas que se muestran como \"%1\" y no se puede saber "
                       "cuál has elegido. Cambia el nombre de una de ellas y vuelve a "
                       "elegirla.")
            .arg(answer));
}
