// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "widgets/styles.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

void VornBackup::setup_styles()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Filled before style_sheet() reads it below, and before setup_ui(), which hands it to the
    // wizard frame, the status line and some of the pages.
    palette = {.bg_color = QColor("#1a1a2e"),
               .accent_color = QColor("#e94560"),
               .secondary_color = QColor("#16213e"),
               .light_bg = QColor("#f0f0f0"),
               .text_color = QColor("#ffffff")};
    root->setStyleSheet(style_sheet(palette));
}
