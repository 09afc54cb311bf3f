#include "app/kolvane.h"
#include "app/qttranslation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QStyle>
#include <QTranslator>

namespace {

// config/ and data/ live beside the working directory; a program started from
// the desktop menu has none of its own, so it is given ~/kolvane.
bool enterHomeFolder(QString *folder)
{
    *folder = QDir(QDir::homePath()).filePath(QStringLiteral("kolvane"));
    return QDir().mkpath(*folder) && QDir::setCurrent(*folder);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("kolvane"));
    QApplication::setApplicationVersion(QStringLiteral(KOLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Watches and drives a temperature controller on a serial port. Reads config/\n"
            "and writes data/ in the working directory."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption homeFolderOption(
            QStringLiteral("home-folder"),
            QStringLiteral("Work in ~/kolvane (created when missing) instead of the current "
                           "directory."));
    parser.addOption(homeFolderOption);

    // Answered by a QCoreApplication, so that they work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (parser.parse(arguments)
        && (parser.isSet(versionOption) || parser.isSet(helpOption)
            || parser.isSet(QStringLiteral("help-all")))) {
        QCoreApplication app(argc, argv);
        parser.process(app);
    }

    QApplication app(argc, argv);
    parser.process(app);
    QTranslator qtTranslator;
    loadQtTranslation(&qtTranslator);

    if (parser.isSet(homeFolderOption)) {
        QString folder;
        if (!enterHomeFolder(&folder)) {
            QMessageBox::critical(nullptr, QStringLiteral("kolvane"),
                                  QStringLiteral("Impossible de créer ou d'ouvrir le dossier de "
                                                 "travail %1.")
                                          .arg(QDir::toNativeSeparators(folder)));
            return 1;
        }
    }

    KOLVANE window;
    // The form was drawn for "plastique"; toolkits without it get Fusion.
    QStyle *style = QApplication::setStyle(QStringLiteral("plastique"));
    if (!style)
        style = QApplication::setStyle(QStringLiteral("Fusion"));
    window.setStyle(style);
    window.show();
    QApplication::exec();
    return 0;
}
