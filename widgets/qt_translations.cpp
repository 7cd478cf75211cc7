// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

/// Answers the file type names that Qt 6 looks up under QAbstractFileIconProvider ("Folder", "Drive",
/// ...) from the catalogue's entries for them under QFileDialog, where Qt 5 looked them up and where the
/// Spanish catalogue still has them: otherwise the folder chooser's "Tipo" column says "Folder".
class MovedTexts : public QTranslator
{
public:
    MovedTexts(const QTranslator* catalogue, QObject* parent) : QTranslator(parent), catalogue_(catalogue) {}

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        return catalogue_->translate("QFileDialog", source, disambiguation, n);
    }

    bool isEmpty() const override { return false; }

private:
    const QTranslator* catalogue_;
};

} // namespace

void load_qt_translations()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    // The translators live as long as the application, which owns them.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator);
    QCoreApplication::installTranslator(new MovedTexts(translator, QCoreApplication::instance()));
}
