/*
 * Turns the program's arguments into either a complete set of run options or a text to print
 * before exiting. Every option is registered first, then the arguments are parsed, and help and
 * version are answered before any value is checked. Each setting then comes from the command line
 * if given there, else from its settings file or a default, and the first bad value ends the
 * parse. The controllers file is read late, and the program options come last because they are
 * checked against its controller names. The action stays Run only when all of this passes.
 */
#include "logger/loggeroptions.h"

#include "settings/linesettingsfile.h"
#include "settings/settingsfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

namespace {

const QString defaultPort = QString::fromLatin1(settingsfile::defaultPortName);
const QString defaultDelay = QString::fromLatin1(settingsfile::defaultDelayText);

// Starts from a fresh result, so options filled in before the error are dropped and the caller
// gets defaults with the text. The parser must already hold every option, since the usage is
// generated from it.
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
    // An option with a third argument, the value's name, requires a value; those without one, such
    // as --quiet, are plain flags. No default is given to the parser: the code below tests isSet()
    // and falls back to the files itself.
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
    const QCommandLineOption verboseOption(
            QStringLiteral("verbose"),
            QStringLiteral("Affiche aussi la trace de mise au point (le codage de chaque "
                           "valeur écrite)."));
    const QCommandLineOption mqttOption(QStringLiteral("mqtt"),
                                        QStringLiteral("Publie les mesures sur ce courtier MQTT."),
                                        QStringLiteral("URL"));
    const QCommandLineOption addressOption(
            QStringLiteral("address"),
            QStringLiteral("Adresse Modbus du régulateur, de 1 à 247 (sinon "
                           "config/config_liaison.ini, ou 1)."),
            QStringLiteral("N"));
    const QCommandLineOption baudOption(
            QStringLiteral("baud"),
            QStringLiteral("Vitesse de la liaison en bauds, de 1200 à 115200 (sinon "
                           "config/config_liaison.ini, ou 9600)."),
            QStringLiteral("BAUDS"));
    const QCommandLineOption parityOption(
            QStringLiteral("parity"),
            QStringLiteral("Parité : aucune, paire ou impaire (sinon config/config_liaison.ini, "
                           "ou aucune)."),
            QStringLiteral("PARITÉ"));
    const QCommandLineOption stopBitsOption(
            QStringLiteral("stop-bits"),
            QStringLiteral("Bits de stop : 1 ou 2 (sinon config/config_liaison.ini, ou 1)."),
            QStringLiteral("N"));
    const QCommandLineOption blockReadOption(
            QStringLiteral("block-read"),
            QStringLiteral("Lit les cinq valeurs en une requête (lecture groupée), même si "
                           "config/config_liaison.ini dit non."));
    const QCommandLineOption controllerOption(
            QStringLiteral("controleur"),
            QStringLiteral("Ne relève que ce régulateur du bus de config/config_regulateurs.ini."),
            QStringLiteral("NOM"));
    parser.addOptions({portOption, delayOption, quietOption, verboseOption, mqttOption,
                       addressOption, baudOption, parityOption, stopBitsOption, blockReadOption,
                       controllerOption});
    // These have to be registered before parse(), which treats an unknown option as an error;
    // readProgramOptions() reads their values back from the same parser.
    parser.addOptions(programCommandLineOptions());
    const QCommandLineOption chargeOption(
            QStringLiteral("charge"),
            QStringLiteral("Ce qui est dans le four, pour le dossier du cycle."),
            QStringLiteral("TEXTE"));
    const QCommandLineOption lotOption(
            QStringLiteral("lot"), QStringLiteral("Le lot de la charge, pour le dossier du cycle."),
            QStringLiteral("TEXTE"));
    const QCommandLineOption operatorOption(
            QStringLiteral("operateur"),
            QStringLiteral("Qui conduit le cycle, pour le dossier du cycle."),
            QStringLiteral("NOM"));
    parser.addOptions({chargeOption, lotOption, operatorOption});

    // parse() reports failure to the caller, where process() would print and exit by itself. An
    // unknown option or a missing value is therefore refused even when --help is also present.
    if (!parser.parse(arguments))
        return badUsage(parser.errorText(), parser);

    ParsedCommandLine result;
    // addHelpOption() returns only the --help option, so --help-all, which it also registers, is
    // looked up by name. Both print the same text here.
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
        // An empty name is an error and does not fall back to the settings file, which is used
        // only when --port is absent.
        if (options.portName.isEmpty())
            return badUsage(QStringLiteral("--port demande un nom de port"), parser);
    } else {
        options.portName
                = settingsfile::readFirstLine(settingsfile::rs232Path).value_or(defaultPort);
    }

    if (parser.isSet(delayOption)) {
        const QString text = parser.value(delayOption);
        bool whole = false;
        // The conversion only checks that the text is a whole number that fits an int: "12.5" is
        // refused, "12" goes on as text. The value itself comes from measurementDelayFromText(),
        // so the command line and the file go through the same conversion.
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

    // The file is read first and the options below overwrite single fields of it. Its errors do
    // not end the parse: they are kept in lineErrors, which LoggerApp::start() prints before
    // starting the session.
    const linesettingsfile::Result file = linesettingsfile::read();
    options.line = file.settings;
    options.lineErrors = file.errors;
    options.program.limits = file.limits;
    // Gives nothing both for text that is not a number and for a number outside the inclusive
    // bounds. With bounds 1 and 2, "2" gives 2, while "3" and "x" give nothing.
    const auto wholeNumber = [&parser](const QCommandLineOption &option, int minimum,
                                       int maximum) -> std::optional<int> {
        bool ok = false;
        const int n = parser.value(option).toInt(&ok, 10);
        if (!ok || n < minimum || n > maximum)
            return std::nullopt;
        return n;
    };
    if (parser.isSet(addressOption)) {
        const auto n
                = wholeNumber(addressOption, LineSettings::minAddress, LineSettings::maxAddress);
        if (!n)
            return badUsage(QStringLiteral("--address attend une adresse de 1 à 247, pas « %1 »")
                                    .arg(parser.value(addressOption).left(60)),
                            parser);
        options.line.address = *n;
    }
    if (parser.isSet(baudOption)) {
        // Any whole number within the bounds passes, whether or not it is a usual baud rate.
        const auto n = wholeNumber(baudOption, LineSettings::minBaud, LineSettings::maxBaud);
        if (!n)
            return badUsage(
                    QStringLiteral("--baud attend une vitesse de 1200 à 115200 bauds, pas « %1 »")
                            .arg(parser.value(baudOption).left(60)),
                    parser);
        options.line.baud = *n;
    }
    if (parser.isSet(parityOption)) {
        // Lowered first, so "Paire" is accepted like "paire".
        const QString parity = parser.value(parityOption).toLower();
        if (parity == QLatin1String("aucune"))
            options.line.parity = QSerialPort::NoParity;
        else if (parity == QLatin1String("paire"))
            options.line.parity = QSerialPort::EvenParity;
        else if (parity == QLatin1String("impaire"))
            options.line.parity = QSerialPort::OddParity;
        else
            return badUsage(QStringLiteral("--parity attend aucune, paire ou impaire, pas « %1 »")
                                    .arg(parser.value(parityOption).left(60)),
                            parser);
    }
    if (parser.isSet(stopBitsOption)) {
        const auto n = wholeNumber(stopBitsOption, 1, 2);
        if (!n)
            return badUsage(QStringLiteral("--stop-bits attend 1 ou 2, pas « %1 »")
                                    .arg(parser.value(stopBitsOption).left(60)),
                            parser);
        options.line.stopBits = *n == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    }
    // The flag can only turn block reading on; without it the file's choice stands.
    if (parser.isSet(blockReadOption))
        options.line.blockRead = true;

    options.quiet = parser.isSet(quietOption);
    options.verbose = parser.isSet(verboseOption);
    if (parser.isSet(mqttOption)) {
        options.mqttUrl = parser.value(mqttOption);
        // An empty mqttUrl stands for an option that was not given, so an explicit empty value has
        // to be refused here.
        if (options.mqttUrl.isEmpty())
            return badUsage(QStringLiteral("--mqtt demande l'URL du courtier"), parser);
    }
    // A journal line and a report cell: one line of text, bounded.
    const auto loadText = [&parser](const QCommandLineOption &option) {
        // simplified() trims the ends and turns each run of whitespace, line breaks included, into
        // one space, so " A \n 12 " becomes "A 12". Cutting afterwards keeps extra blanks from
        // using up the 120 characters. An option not given yields an empty text.
        return parser.value(option).simplified().left(120);
    };
    options.load = {loadText(chargeOption), loadText(lotOption), loadText(operatorOption)};
    // Unlike the line settings, an error in this file ends the parse, whichever options were
    // given.
    const controllersfile::Result bus = controllersfile::read();
    if (!bus.ok()) {
        result.action = ParsedCommandLine::Action::BadSettings;
        result.text = QCoreApplication::applicationName() + QStringLiteral(" : ")
                + bus.errors.join(QStringLiteral("\n")) + QLatin1Char('\n');
        return result;
    }
    QStringList busNames;
    for (const BusController &c : bus.controllers)
        busNames << c.name;
    // The names are in the same order as bus.controllers, so the position found selects the
    // controller; the match is exact, case included. Without --controleur, a bus keeps all its
    // controllers, and a single section only supplies the address. If config_liaison.ini says 3
    // and that section says 5, the result is 5, but --address 7 still gives 7.
    if (parser.isSet(controllerOption)) {
        const QString name = parser.value(controllerOption);
        const qsizetype at = busNames.indexOf(name);
        if (at < 0)
            return badUsage(busNames.isEmpty()
                                    ? QStringLiteral("--controleur demande les régulateurs de %1")
                                              .arg(controllersfile::path)
                                    : QStringLiteral("--controleur « %1 » : pas dans %2 (%3)")
                                              .arg(name.left(60), controllersfile::path,
                                                   busNames.join(QStringLiteral(", "))),
                            parser);
        // A non-empty onlyController makes LoggerOptions::isBus() true even with one controller in
        // the list, so the run takes the bus path.
        options.onlyController = name;
        options.controllers = {bus.controllers.at(at)};
    } else if (bus.isBus()) {
        options.controllers = bus.controllers;
    } else if (bus.controllers.size() == 1 && !parser.isSet(addressOption)) {
        // One section is the one controller as always, at its address.
        options.line.address = bus.controllers.first().address;
    }
    // On a bus all the names are passed, even when --controleur keeps just one, and the kept name
    // goes along separately. A non-empty return is the error message.
    if (const QString wrong
        = readProgramOptions(parser, &options.program, bus.isBus() ? busNames : QStringList{},
                             options.onlyController);
        !wrong.isEmpty())
        return badUsage(wrong, parser);
    return result;
}
