// kolvane-rapport: a run's report as a PDF, and the verification of a log's
// or a journal's seal. Needs no display.
#include "record/reportmodel.h"
#include "record/seal.h"
#include "report/reportpdf.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Also the result for a file without a .sceau, since NotSealed does not count as intact.
constexpr int exitAltered = 1;
// A wrong command line, a path that is not a folder, or a file or seal that --verifier cannot
// read.
constexpr int exitBadUsage = 2;
constexpr int exitNotMade = 3;

// Writes UTF-8 whatever the locale, and flushes so that the line is out before the program goes
// on.
void say(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

const QString usage = QStringLiteral("Usage : kolvane-rapport DOSSIER_DU_CYCLE [-o FICHIER.pdf]\n"
                                     "        kolvane-rapport --verifier FICHIER");

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Matches the UTF-8 bytes say() writes; under another code page the accents would come out
    // wrong.
    SetConsoleOutputCP(CP_UTF8);
#endif
    // The verification needs no GUI library at all; the report draws text,
    // which needs the fonts, not a screen.
    bool verifying = false;
    // Searched by hand because the parser's arguments come from the application object, and which
    // kind of object to build depends on this option. The prefix test also catches
    // --verifier=FICHIER.
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("--verifier"))
            verifying = true;
    // Has to be set before QGuiApplication is constructed, which is when the platform plugin is
    // chosen. A value already in the environment is kept.
    if (!verifying && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app = verifying
            ? std::make_unique<QCoreApplication>(argc, argv)
            : std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-rapport"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Rapport PDF d'un cycle (data/runs/…) et vérification du sceau d'un "
                           "enregistrement ou d'un journal."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({{QStringLiteral("o"), QStringLiteral("sortie")},
                      QStringLiteral("Écrit le rapport dans ce fichier (par défaut rapport.pdf "
                                     "dans le dossier du cycle)."),
                      QStringLiteral("FICHIER.pdf")});
    parser.addOption({QStringLiteral("verifier"),
                      QStringLiteral("Vérifie FICHIER contre son sceau FICHIER.sceau : « intact » "
                                     "ou la première ligne modifiée, supprimée ou insérée."),
                      QStringLiteral("FICHIER")});
    parser.addPositionalArgument(QStringLiteral("DOSSIER_DU_CYCLE"),
                                 QStringLiteral("Le dossier data/runs/<début>_<programme>."));
    // parse() and not process(), which would print its own message and exit. Errors thus end with
    // this tool's own code, and help and version have to be answered by hand below.
    if (!parser.parse(QCoreApplication::arguments())) {
        say(stderr, QStringLiteral("kolvane-rapport : ") + parser.errorText() + '\n' + usage);
        return exitBadUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        say(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        say(stdout, QStringLiteral("kolvane-rapport ") + QCoreApplication::applicationVersion());
        return 0;
    }
    const QStringList positional = parser.positionalArguments();

    if (parser.isSet(QStringLiteral("verifier"))) {
        // The option takes the file as its value, so "--verifier a b" leaves b as a positional
        // argument and is refused.
        if (!positional.isEmpty() || parser.isSet(QStringLiteral("o"))) {
            say(stderr,
                QStringLiteral("kolvane-rapport : --verifier prend un seul fichier\n") + usage);
            return exitBadUsage;
        }
        const seal::Verdict verdict = seal::verify(parser.value(QStringLiteral("verifier")));
        say(verdict.intact() ? stdout : stderr, verdict.text);
        // Tested before the return below, where intact() is false for this status too and an
        // unreadable file would pass for an altered one. A torn last line counts as intact and
        // gives 0.
        if (verdict.status == seal::Verdict::Status::Unreadable)
            return exitBadUsage;
        return verdict.intact() ? 0 : exitAltered;
    }

    if (positional.size() != 1) {
        say(stderr, QStringLiteral("kolvane-rapport : il faut un dossier de cycle\n") + usage);
        return exitBadUsage;
    }
    // Drops a trailing slash: QFileInfo::fileName() is empty for "runs/x/", and the PDF takes the
    // folder's name that way.
    const QString folder = QDir::cleanPath(positional.first());
    if (!QFileInfo(folder).isDir()) {
        say(stderr, QStringLiteral("kolvane-rapport : %1 n'est pas un dossier").arg(folder));
        return exitBadUsage;
    }
    QString error;
    const std::optional<report::Report> built = report::build(folder, &error);
    if (!built) {
        say(stderr, QStringLiteral("kolvane-rapport : %1").arg(error));
        return exitNotMade;
    }
    // A path given with -o is used as it stands, so a relative one starts from the working
    // directory and not from the run's folder.
    const QString output = parser.isSet(QStringLiteral("o"))
            ? parser.value(QStringLiteral("o"))
            : QDir(folder).filePath(runrecord::reportFile);
    if (!reportpdf::write(*built, output, &error)) {
        say(stderr, QStringLiteral("kolvane-rapport : %1").arg(error));
        return exitNotMade;
    }
    // Missing or altered seals do not stop the report: it is written, this line mentions them, and
    // the exit code is still 0.
    say(stdout,
        QStringLiteral("Rapport écrit : %1%2")
                .arg(output,
                     built->sealed() ? QString()
                                     : QStringLiteral(" (enregistrements non "
                                                      "scellés ou modifiés)")));
    return 0;
}
