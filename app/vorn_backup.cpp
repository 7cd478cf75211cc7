#include "app/vorn_backup.h"

#include "base/diagnostics.h"
#include "widgets/qt_translations.h"
#include "widgets/window_geometry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

QString system_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

VornBackup::VornBackup(QWidget* root) : root(root)
{
    load_qt_translations();
    root->setObjectName(QStringLiteral("vornMainWindow"));
    root->setWindowTitle(QStringLiteral("Vorn Backup"));
    root->setFixedSize(900, 750);
    center_window();
    load_icon();

    folders_to_backup.clear();
    backup_destination.clear();
    schedule_time = QStringLiteral("12:00");
    weekday_var.set(QStringLiteral("0"));

    setup_styles();
    setup_ui();
    load_config();
}

void VornBackup::center_window()
{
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
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        print_diagnostic(QStringLiteral("No se pudo cargar el icono: ") + reader.errorString());
        return;
    }
    QIcon icon(path);
    root->setWindowIcon(icon.isNull() ? QIcon(QPixmap::fromImage(image)) : icon);
}
