/*
 * Converts between Qt strings and file system paths, through wide strings on Windows and Qt's file
 * name encoding elsewhere.
 */
#include "backup/path_text.h"

#include <QDir>
#include <QFile>

std::filesystem::path native_path(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString display_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Joined paths mix the chooser's forward slashes with the system's own.
    return QDir::toNativeSeparators(QString::fromStdWString(path.native()));
#else
    const std::string& bytes = path.native();
    // fromRawData does not copy: `bytes` belongs to `path`, which outlives the decoding.
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
#endif
}

QString display_name(std::string_view name)
{
    // The size is passed because a string_view need not end in a null.
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}
