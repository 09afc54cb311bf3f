/*
 * Installs Qt's own translation under a French locale, from the first of two folders that has it.
 * The translator must outlive its use, since Qt keeps only the pointer.
 */
#include "app/qttranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool loadQtTranslation(QTranslator *translator)
{
    const QLocale locale;
    if (locale.language() != QLocale::French)
        return false;
    const QStringList folders{
            QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
    };
    for (const QString &folder : folders) {
        // A folder without the catalogue just passes the turn.
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    return false;
}
