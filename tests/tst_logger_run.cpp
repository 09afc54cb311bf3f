// kolvane-logger as a child process against the simulated controller on a
// pseudo-terminal: its lines, its data files (the same bytes as the
// window's), and its exit statuses.
#include "app/kolvane.h"
#include "link/floatcodec.h"
#include "link/modbus.h"
#include "settings/settingsfile.h"
#include "sim/controllermodel.h"
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <csignal>
#include <memory>

namespace {

// Accepts a date and a time parted by either " - " or one space. It carries no anchors, so each
// caller adds its own: a caret for the start of a line, anchoredPattern for a whole field, none to
// mask every time in a text.
const QString stampPattern = QStringLiteral(R"(\d\d/\d\d/\d{4}(?: - | )\d\d:\d\d:\d\d)");
// Also fixes the sizes the tests expect: 3 readings give 3 lines on standard output and 11 + 3
// lines in the log.
constexpr int readingsCompared = 3;
// Model seconds, unrelated to the 5 s delay between readings. The expected model and both
// simulators must move by this same amount, or the texts part ways from the second reading on.
constexpr double secondsPerReading = 7.0;

// A process in motion, so that the readings show figures of six digits and
// each reading differs from the one before.
ControllerModel warmingModel()
{
    ControllerModel model;
    // The setpoint goes in as a protocol write, with the raw bits of a float. 37.5 has an exact
    // single-precision form, so no rounding enters here.
    model.processRequest(modbus::writeRequest(modbus::registerOf(modbus::Parameter::TargetSetpoint),
                                              std::bit_cast<quint32>(37.5f)));
    // Without this step the model would still be at its starting point, with the new setpoint not
    // yet acted upon.
    model.step(30.0);
    return model;
}

// The six texts the link makes of the model's values: they cross the line
// as single-precision floats.
std::array<QString, 6> textsOfModel(const ControllerModel &model)
{
    // The narrowing to float and back loses the same digits as the line does. Formatting the
    // model's double directly could give another last digit than the logger prints.
    const auto text = [](double value) { return floatcodec::valueText(double(float(value))); };
    return {text(model.processValue()),
            text(model.workingSetpoint()),
            text(model.targetSetpoint()),
            text(model.targetOutput()),
            text(model.workingOutput()),
            model.mode() == ControllerModel::Mode::Automatic ? QStringLiteral("Automatique")
                                                             : QStringLiteral("Manuel")};
}

// A failed start only prints a warning and the server is returned all the same; isRunning() on the
// result tells the two cases apart.
std::unique_ptr<PtyServer> startServer(int turnaroundMs = 0)
{
    ServerOptions options;
    options.wireTiming = true;
    options.turnaroundMs = turnaroundMs;
    options.speedUp = 0.0; // the process moves only when the test steps it
    auto server = std::make_unique<PtyServer>(options);
    QString error;
    if (!server->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return server;
}

// The data folder's files by name, each with its bytes; the times masked
// so that what is left must be equal byte for byte.
QMap<QString, QByteArray> maskedDataFiles(const QString &folder)
{
    // Expects the data folder under `folder`; a missing one gives an empty map. File names are
    // masked as well, so two runs begun at different times share their keys. Two files whose names
    // differ by their time alone would fall on one key, the later replacing the earlier.
    static const QRegularExpression stamp(stampPattern);
    static const QRegularExpression fileStamp(QStringLiteral(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"));
    static const QRegularExpression elapsed(QStringLiteral(R"(^<t>\t\d+\t)"),
                                            QRegularExpression::MultilineOption);
    QMap<QString, QByteArray> files;
    const QDir dir(folder + QStringLiteral("/data"));
    // Hidden files are listed too, so that anything left behind under a dotted name shows up in
    // the comparison of the keys.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        // Latin-1 maps each byte to one character and back, whatever the
        // encoding of the rest.
        QString text = QString::fromLatin1(readBytes(dir.filePath(name)));
        // The times must go first: the next pattern looks for the "<t>" put here at the start of a
        // line. A row of time, tab, 5, tab, value becomes "<t>", tab, "<s>", tab, value, which
        // hides a second's difference in pacing but keeps the value.
        text.replace(stamp, QStringLiteral("<t>"));
        text.replace(elapsed, QStringLiteral("<t>\t<s>\t"));
        files.insert(QString(name).replace(fileStamp, QStringLiteral("<t>")), text.toLatin1());
    }
    return files;
}

} // namespace

using loggerprocess::lines;
using loggerprocess::LoggerProcess;
using loggerprocess::logText;

// One costly run, made in initTestCase, serves the first three tests, which only examine what it
// left in the members. The tests of failures, options and version each start a logger of their own
// and touch none of that state.
class TestLoggerRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void printsOneLinePerReading();
    void writesTheDataFiles();
    void dataFilesMatchTheWindow();
    void startFailure_data();
    void startFailure();
    void badOptions_data();
    void badOptions();
    void version();

private:
    void runWindowAndLoggerSideBySide();

    std::unique_ptr<PtyServer> m_windowServer;
    std::unique_ptr<PtyServer> m_loggerServer;
    // Kept as a member because the window's files are read back long after the window itself is
    // gone.
    QTemporaryDir m_windowFolder;
    LoggerProcess m_logger;
    // Stays at -1 until the shared run has ended, which no test can take for a clean exit.
    int m_loggerExit = -1;
    // Six texts in the order PV, wSP, tSP, T_OP, wOP, mode; the index is the cycle number, from 0.
    QList<std::array<QString, 6>> m_expected; // per reading
};

// A failure recorded here makes Qt Test skip the test functions, so none of them examines a
// half-made run.
void TestLoggerRun::initTestCase()
{
    QVERIFY2(QFileInfo::exists(loggerprocess::realLogger), qPrintable(loggerprocess::realLogger));
    runWindowAndLoggerSideBySide();
}

void TestLoggerRun::cleanupTestCase()
{
    m_loggerServer.reset();
    m_windowServer.reset();
}

// The window and the logger at the same time, each on a simulator in the
// same state, which moves on by the same step after each reading; both
// read their port and delay from the same settings files.
void TestLoggerRun::runWindowAndLoggerSideBySide()
{
    m_windowServer = startServer();
    m_loggerServer = startServer();
    QVERIFY(m_windowServer->isRunning() && m_loggerServer->isRunning());
    ControllerModel expected = warmingModel();
    // The text is taken before the step, as the first reading meets the model just warmed. The
    // three readings thus show it at 30, 37 and 44 s of model time.
    for (int i = 0; i < readingsCompared; ++i) {
        m_expected << textsOfModel(expected);
        expected.step(secondsPerReading);
    }
    // Must be called before its program starts: the program finds its port and delay in these
    // files, and the first reading must already see the warmed model.
    const auto prepare = [](PtyServer &server, const QString &folder) {
        server.withModel([](ControllerModel &model) { model = warmingModel(); });
        writeBytes(folder + QLatin1Char('/') + settingsfile::rs232Path,
                   server.slavePath().toLocal8Bit());
        writeBytes(folder + QLatin1Char('/') + settingsfile::parametresPath, "5");
    };
    const auto step = [](PtyServer &server) {
        server.withModel([](ControllerModel &model) { model.step(secondsPerReading); });
    };
    prepare(*m_windowServer, m_windowFolder.path());
    prepare(*m_loggerServer, m_logger.folder.path());

    qsizetype linesSeen = 0;
    // One signal may bring several lines, or only part of one, so the loop catches up with the
    // count of lines instead of stepping once per signal. Connected before the start, so that the
    // first line is not missed.
    const QMetaObject::Connection stepping
            = connect(&m_logger.process, &QProcess::readyReadStandardOutput, this, [&] {
                  for (; linesSeen < m_logger.outLines(); ++linesSeen)
                      step(*m_loggerServer);
              });
    // No arguments: the port and the delay can then come only from the settings files.
    m_logger.start({});

    // The window works in the current directory, so it has to be its own folder before the window
    // is built. The logger, already started in another process, is not affected by the change.
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_windowFolder.path()));
    {
        // The inner block destroys the window, which ends its acquisition, while the current
        // directory is still its folder. The closing line of its journal is checked later.
        KOLVANE window;
        QCOMPARE(window.rs232Dialog.portName(), m_windowServer->slavePath());
        int windowReadings = 0;
        connect(&window.session, &AcquisitionSession::readingTaken, this, [&] {
            ++windowReadings;
            step(*m_windowServer);
        });
        window.on_pushButton_1_3_clicked();
        // The wait runs the event loop that drives the window, both simulators' steps and the
        // logger's output. It allows 20 s, where the third reading is due after about 10. Both
        // programs must then stop before a fourth, 5 s later, or the counts of lines would no
        // longer hold.
        QTRY_VERIFY_WITH_TIMEOUT(windowReadings >= readingsCompared
                                         && m_logger.outLines() >= readingsCompared,
                                 5000 * readingsCompared + 5000);
    }
    QDir::setCurrent(previousDir);
    // The slot holds linesSeen by reference, while the process is a member that outlives this
    // function.
    disconnect(stepping);

    m_logger.signal(SIGTERM);
    QVERIFY(m_logger.finish());
    // NormalExit shows that the logger handled the signal and left by itself; a process killed by
    // SIGTERM would be reported as CrashExit.
    QCOMPARE(m_logger.process.exitStatus(), QProcess::NormalExit);
    m_loggerExit = m_logger.process.exitCode();
}

void TestLoggerRun::printsOneLinePerReading()
{
    QCOMPARE(m_loggerExit, 0);
    const QStringList out = lines(m_logger.out);
    QCOMPARE(out.size(), readingsCompared);
    for (int cycle = 0; cycle < readingsCompared; ++cycle) {
        const auto &v = m_expected[cycle];
        // The cycle number fills %1 alone, then the six values fill %2 to %7 in a single pass.
        const QString expected = QStringLiteral("<t>  cycle %1  PV %2  wSP %3  tSP %4  T_OP %5  "
                                                "wOP %6  %7  connecté")
                                         .arg(cycle)
                                         .arg(v[0], v[1], v[2], v[3], v[4], v[5]);
        QString line = out[cycle];
        QCOMPARE(line.replace(QRegularExpression(QLatin1Char('^') + stampPattern),
                              QStringLiteral("<t>")),
                 expected);
    }
    // With two equal readings, a logger that repeated an old value would pass the comparisons
    // above.
    QVERIFY2(m_expected[0][0] != m_expected[1][0], "the fixture's readings must differ");

    const QStringList err = lines(m_logger.err);
    // value() gives an empty string past the end, so a short output fails the comparison instead
    // of stopping the program.
    QCOMPARE(err.value(0), QStringLiteral("Ouverture du port de communication"));
    QCOMPARE(err.value(2), QStringLiteral("Température ==> ") + m_expected[0][0]);
    // 18 replies are 3 readings of 6 reads each: none missing, none repeated.
    QVERIFY2(err.constLast().startsWith(QStringLiteral("Bilan de la liaison : réponses 18 · ")),
             qPrintable(err.constLast()));
}

void TestLoggerRun::writesTheDataFiles()
{
    const QString folder = m_logger.folder.path();
    const QStringList log = logText(folder).split(QLatin1Char('\n'));
    // The start line, nine lines of heading, one row per reading, and the empty string that
    // split() leaves after the final newline: 1 + 9 + 3 + 1 = 14.
    QCOMPARE(log.size(), 11 + readingsCompared);
    QCOMPARE(log.constLast(), QString()); // the last line is whole
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(
                                       QStringLiteral("Date et heure de départ : ") + stampPattern))
                    .match(log[0])
                    .hasMatch());
    // The heading repeats the first reading's values, and the same values come again in the first
    // row of the table.
    const auto &first = m_expected[0];
    QCOMPARE(log.mid(1, 9),
             (QStringList{
                     "Température : " + first[0],
                     "Consigne de travail : " + first[1],
                     "Consigne visée : " + first[2],
                     "Puissance de Sortie cible souhaitée : " + first[3],
                     "Puissance de Sortie : " + first[4],
                     "Mode de fonctionnement : " + first[5],
                     "",
                     "",
                     "Date et heure de la mesure\tTemps écoulé (s)\tTempérature (°C)\tConsigne de "
                     "travail (°C)\tConsigne visée (°C)\tPuissance de Sortie cible (%)\tPuissance "
                     "de Sortie (%)\tMode",
             }));
    // Rows begin at index 10, below the column titles. Each has the time, the elapsed seconds and
    // the six values, hence 8 fields.
    for (int cycle = 0; cycle < readingsCompared; ++cycle) {
        const QStringList fields = log.value(10 + cycle).split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 8);
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(stampPattern))
                        .match(fields[0])
                        .hasMatch());
        // Elapsed whole seconds: one delay per cycle, give or take the pacing.
        const int elapsed = fields[1].toInt();
        // Accepts 0 to 1, 5 to 6 and 10 to 11 s for the three cycles.
        QVERIFY2(elapsed >= 5 * cycle && elapsed <= 5 * cycle + 1, qPrintable(fields[1]));
        QCOMPARE(fields.mid(2), QStringList(m_expected[cycle].begin(), m_expected[cycle].end()));
    }

    // This file holds one reading only, the latest, and has no newline after its last value.
    const auto &last = m_expected.constLast();
    QString snapshot = QString::fromLocal8Bit(readBytes(folder + "/data/data_2704_current.txt"));
    snapshot.replace(QRegularExpression(stampPattern), QStringLiteral("<t>"));
    QCOMPARE(snapshot,
             QStringLiteral("Date et heure de la mesure\t:\t<t>\n"
                            "PV [Valeur de Process Boucle 1]\t:\t%1\n"
                            "wSP [Consigne de travail]\t:\t%2\n"
                            "tSP [Consigne visée]\t:\t%3\n"
                            "T_OP [Puissance de Sortie cible souhaitée]\t:\t%4\n"
                            "wOP [Puissance de Sortie]\t:\t%5\n"
                            "m-A [Mode Manuel]\t:\t%6")
                     .arg(last[0], last[1], last[2], last[3], last[4], last[5]));
    // The lock went with a clean exit.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/data/kolvane.lock")));
}

void TestLoggerRun::dataFilesMatchTheWindow()
{
    const QMap<QString, QByteArray> window = maskedDataFiles(m_windowFolder.path());
    const QMap<QString, QByteArray> logger = maskedDataFiles(m_logger.folder.path());
    QCOMPARE(logger.keys(), window.keys());
    // A QMap sorts its keys, so this order is fixed. The list also proves that no lock file is
    // left in either folder.
    QCOMPARE(logger.keys(),
             (QStringList{"data_2704_<t>.txt", "data_2704_<t>.txt.sceau",
                          "data_2704_<t>_journal.txt", "data_2704_<t>_journal.txt.sceau",
                          "data_2704_current.txt"}));
    for (const QString &name : window.keys()) {
        // Each seal covers its own file, line for line: as many seals as lines.
        if (name.endsWith(QLatin1String(".sceau"))) {
            // Drops the six characters of ".sceau", which leaves the name of the sealed file, also
            // a key of both maps.
            const QString of = name.chopped(6);
            QCOMPARE(logger[name].count('\n'), logger[of].count('\n'));
            QCOMPARE(window[name].count('\n'), window[of].count('\n'));
            continue;
        }
        // The journals name their own ports; both begin and end the same way.
        if (name.endsWith(QLatin1String("_journal.txt"))) {
            for (const QByteArray &journal : {logger[name], window[name]}) {
                // Trimmed first: the final newline would otherwise make the last element empty.
                const QList<QByteArray> lines = journal.trimmed().split('\n');
                QVERIFY2(lines.first().contains("\t0\tdebut\tAcquisition démarrée sur le port "),
                         lines.first().constData());
                QVERIFY2(lines.last().contains("\tfin\tAcquisition arrêtée après "),
                         lines.last().constData());
            }
            continue;
        }
        // Both runs read the same number of times: equal prefixes are not enough.
        QCOMPARE(logger[name].count('\n'), window[name].count('\n'));
        // Reached by the log and the current reading's file, which must be identical once the
        // times are masked.
        QCOMPARE(logger[name], window[name]);
    }
}

void TestLoggerRun::startFailure_data()
{
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<QString>("reason");

    // In French, with its advice, whatever the system's language.
    QTest::newRow("no such port") << false
                                  << "ce port n'existe pas : branchez l'adaptateur ou "
                                     "choisissez un port dans la liste";
    QTest::newRow("data folder taken by another acquisition")
            << true << "dossier data déjà utilisé";
}

void TestLoggerRun::startFailure()
{
    QFETCH(bool, portExists);
    QFETCH(QString, reason);

    // The second row needs a port that opens, so that the folder alone can be the reason for the
    // failure.
    const std::unique_ptr<PtyServer> server = portExists ? startServer() : nullptr;
    LoggerProcess logger;
    // A path inside a new temporary folder, so it cannot exist by chance on the machine.
    const QString port
            = server ? server->slavePath() : logger.folder.path() + QStringLiteral("/no-such-tty");
    QDir(logger.folder.path()).mkpath(QStringLiteral("data"));
    // A live acquisition in another process.
    QProcess otherAcquisition;
    otherAcquisition.setWorkingDirectory(logger.folder.path());
    if (portExists) {
        // The logger must not start before the helper has said "held": started sooner, it could
        // take the folder itself and run normally.
        otherAcquisition.start(QStringLiteral(KOLVANE_LOCKHOLDER));
        QVERIFY(otherAcquisition.waitForReadyRead(5000));
        QCOMPARE(otherAcquisition.readLine(), QByteArray("held\n"));
    }

    logger.start({"--port", port, "--delay", "5"});
    QVERIFY(logger.finish());
    QCOMPARE(logger.process.exitStatus(), QProcess::NormalExit);
    // Status 3 is a start that failed; options that cannot be read give 2.
    QCOMPARE(logger.process.exitCode(), 3);
    const QString failure = lines(logger.err).value(lines(logger.err).size() - 1);
    QCOMPARE(failure,
             QStringLiteral("==> Impossible de démarrer l'acquisition sur le port « %1 » : %2")
                     .arg(port, reason));
    QCOMPARE(logger.out, QByteArray());
    // A failed start leaves no data file and no journal. In the second row the one file present is
    // the other process's lock, which the logger must not remove.
    QCOMPARE(QDir(logger.folder.path() + QStringLiteral("/data"))
                     .entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden),
             portExists ? QStringList{"kolvane.lock"} : QStringList{});
    // Only now, since the lock had to be there for the listing above. In the row without a holder
    // nothing was started and the wait returns at once.
    otherAcquisition.closeWriteChannel();
    otherAcquisition.waitForFinished(5000);
}

void TestLoggerRun::badOptions_data()
{
    // Each row pairs the arguments with the text that the first line of the error must quote back.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("--delay abc") << QStringList{"--delay", "abc"} << "abc";
}

void TestLoggerRun::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    // A port that opens: only the options can keep the logger from running.
    const std::unique_ptr<PtyServer> server = startServer();
    LoggerProcess logger;
    logger.start(QStringList{"--port", server->slavePath()} + arguments);
    QVERIFY(logger.finish());
    QCOMPARE(logger.process.exitCode(), 2);
    // Only the first line is searched: the usage text below it could name an option by itself.
    QVERIFY2(logger.stderrText().section(QLatin1Char('\n'), 0, 0).contains(named),
             qPrintable(logger.stderrText()));
    QVERIFY(logger.stderrText().contains(QStringLiteral("Usage: ")));
    QCOMPARE(logger.out, QByteArray());
    // The options are refused before anything is touched: no data folder made, and not one frame
    // sent to the port that was ready to answer.
    QVERIFY(!QFileInfo::exists(logger.folder.path() + QStringLiteral("/data")));
    QCOMPARE(server->counters().frames, quint64(0));
}

void TestLoggerRun::version()
{
    LoggerProcess logger;
    logger.start({"--version"});
    QVERIFY(logger.finish());
    QCOMPARE(logger.process.exitCode(), 0);
    // Anchored at both ends, so nothing else may be printed: the name, two or three numbers such
    // as 1.2 or 1.2.3, and a newline.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^kolvane-logger \d+\.\d+(\.\d+)?\n$)"))
                     .match(logger.stdoutText())
                     .hasMatch(),
             qPrintable(logger.stdoutText()));
}

// The window needs a full GUI application, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestLoggerRun)
#include "tst_logger_run.moc"
