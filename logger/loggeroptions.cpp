#include "logger/loggeroptions.h"

#include "settings/settingsfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString defaultPort = QString::fromLatin1(settingsfile::defaultPortName);
const QString defaultDelay = QString::fromLatin1(settingsfile::defaultDelayText);

ParsedCommandLine badUsage(const QString &what, const QCommandLineParser &parser)
{
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::BadUsage;
    result.text = QCoreApplication::applicationName() + QStringLiteral(" : ") + what
            + QStringLiteral("\n\n") + parser.helpText();
    return result;
}

} // namespace

ParsedCommandLine parseLoggerCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Acquisition sans fenêtre : relève le régulateur à intervalle fixe, écrit les "
            "fichiers de data/ comme la fenêtre et affiche une ligne par mesure."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
            QStringLiteral("port"),
            QStringLiteral("Port série du régulateur (sinon config/config_rs232.ini, ou COM1)."),
            QStringLiteral("NOM"));
    const QCommandLineOption delayOption(
            QStringLiteral("delay"),
            QStringLiteral("Secondes entre deux mesures, au moins 5 (sinon "
                           "config/config_parametres.ini, ou 60)."),
            QStringLiteral("SECONDES"));
    const QCommandLineOption quietOption(
            QStringLiteral("quiet"),
            QStringLiteral("N'affiche pas les mesures ; les erreurs restent affichées."));
    const QCommandLineOption mqttOption(QStringLiteral("mqtt"),
                                        QStringLiteral("Publie les mesures sur ce courtier MQTT."),
                                        QStringLiteral("URL"));
    parser.addOptions({portOption, delayOption, quietOption, mqttOption});
    parser.addOptions(programCommandLineOptions());

    if (!parser.parse(arguments))
        return badUsage(parser.errorText(), parser);

    ParsedCommandLine result;
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = ParsedCommandLine::Action::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = ParsedCommandLine::Action::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ')
                + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return badUsage(QStringLiteral("argument inattendu « %1 »")
                                .arg(parser.positionalArguments().constFirst()),
                        parser);

    LoggerOptions &options = result.options;
    if (parser.isSet(portOption)) {
        options.portName = parser.value(portOption);
        if (options.portName.isEmpty())
            return badUsage(QStringLiteral("--port demande un nom de port"), parser);
    } else {
        options.portName
                = settingsfile::readFirstLine(settingsfile::rs232Path).value_or(defaultPort);
    }

    if (parser.isSet(delayOption)) {
        const QString text = parser.value(delayOption);
        bool whole = false;
        text.toInt(&whole, 10);
        if (!whole)
            return badUsage(
                    QStringLiteral("--delay attend un nombre entier de secondes, pas « %1 »")
                            .arg(text),
                    parser);
        options.delaySeconds = settingsfile::measurementDelayFromText(text);
    } else {
        options.delaySeconds = settingsfile::measurementDelayFromText(
                settingsfile::readFirstLine(settingsfile::parametresPath).value_or(defaultDelay));
    }

    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(mqttOption)) {
        options.mqttUrl = parser.value(mqttOption);
        if (options.mqttUrl.isEmpty())
            return badUsage(QStringLiteral("--mqtt demande l'URL du courtier"), parser);
    }
    if (const QString wrong = readProgramOptions(parser, &options.program); !wrong.isEmpty())
        return badUsage(wrong, parser);
    return result;
}
