// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"

#include "base/diagnostics.h"
#include "widgets/layout.h"
#include "widgets/qt_translations.h"
#include "widgets/window_geometry.h"
#include "wizard/confirmation_page.h"
#include "wizard/destination_page.h"
#include "wizard/plan_status_line.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/wizard_frame.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

// The order of the calls matters: setup_styles() fills the palette that setup_ui() hands to the
// widgets, setup_ui() makes the pages, and load_config() writes the saved values into those pages,
// so it comes last.
VornBackup::VornBackup(QWidget* root) : root(root)
{
    load_qt_translations();
    root->setObjectName(QStringLiteral("vornMainWindow"));
    root->setWindowTitle(QStringLiteral("Vorn Backup"));
    root->setFixedSize(900, 750);
    center_window();
    load_icon();
    setup_styles();
    setup_ui();
    load_config();
}

void VornBackup::center_window()
{
    // Events already posted for the window are delivered before it is measured and moved.
    QCoreApplication::sendPostedEvents();
    centre_on_screen(root, QSize(900, 750));
    keep_frame_on_screen(root, QSize(900, 750));
}

void VornBackup::load_icon()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("icon.ico"));
    if (!QFileInfo::exists(path)) {
        print_diagnostic(QStringLiteral("Icono no encontrado en: ") + QDir::toNativeSeparators(path));
        return;
    }
    // Decoded here first, because QIcon reports no reason when it cannot read a file, while the
    // reader has an error text.
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        print_diagnostic(QStringLiteral("No se pudo cargar el icono: ") + reader.errorString());
        return;
    }
    // The icon made from the file is preferred; the image decoded above stands in when that icon
    // is null.
    QIcon icon(path);
    root->setWindowIcon(icon.isNull() ? QIcon(QPixmap::fromImage(image)) : icon);
}

void VornBackup::setup_ui()
{
    auto* window_layout = make_column(root);
    // On a screen smaller than the window, the window is made smaller and its content scrolls.
    auto* scroll_area = new QScrollArea(root);
    scroll_area->setObjectName(QStringLiteral("main_scroll_area"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setFocusPolicy(Qt::NoFocus);
    // The wizard grows to fill the view, and scroll bars come up when the view is smaller than the
    // wizard's minimum size.
    scroll_area->setWidgetResizable(true);
    scroll_area->verticalScrollBar()->setAccessibleName(QStringLiteral("Desplazar la ventana"));
    scroll_area->horizontalScrollBar()->setAccessibleName(QStringLiteral("Desplazar la ventana"));
    window_layout->addWidget(scroll_area);
    wizard = new WizardFrame(palette, root);
    scroll_area->setWidget(wizard);

    QWidget* const container = wizard->steps_container;
    selection_page = new SelectionPage(palette, container);
    wizard->add_page(selection_page);
    destination_page = new DestinationPage(container);
    wizard->add_page(destination_page);
    schedule_page = new SchedulePage(container);
    wizard->add_page(schedule_page);
    // The page gets a function and not a plan, so what it asks for is the plan as the pages hold
    // it at that moment. The function captures `this`, so this object must outlive the window;
    // ProgramWindow deletes the window first.
    confirmation_page = new ConfirmationPage(
        palette, [this] { return current_plan(); }, container);
    wizard->add_page(confirmation_page);
    // With `root` as the context object, Qt drops the connection when the window is destroyed.
    QObject::connect(confirmation_page->confirm_button, &QPushButton::clicked, root,
                     [this] { start_backup(); });
    QObject::connect(confirmation_page->confirm_close_button, &QPushButton::clicked, root,
                     [this] { confirm_and_close(); });
    // Called once the four pages have been added.
    wizard->start();
    status_line = new PlanStatusLine(wizard, palette);
    QObject::connect(status_line->restore_button(), &QPushButton::clicked, root,
                     [this] { open_restore_window(); });
}

// Reads the pages directly, so it must not be called before setup_ui() has made them. Folders and
// destination are the pages' stored values; the schedule page works out the schedule and the
// keeping when asked.
BackupPlan VornBackup::current_plan() const
{
    return {.folders_to_backup = selection_page->folders_to_backup,
            .backup_destination = destination_page->backup_destination,
            .schedule = schedule_page->schedule(),
            .keep = schedule_page->keeping()};
}
