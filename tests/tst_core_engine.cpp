// The acquisition engine with no window at all: the simulated controller on a
// pseudo-terminal, the engine and its link, and what the files, the trace
// and the health counters show.
#include "acquisition/acquisitionengine.h"
#include "acquisition/datafiles.h"
#include "link/modbus.h"
#include "sim/controllermodel.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

#include <csignal>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Every sync the program asks for, by path: a power cut loses what was not
// synced, so the test sees what the program asked the disk to keep.
namespace {
QStringList syncedPaths;

QString pathOfDescriptor(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}
} // namespace

extern "C" int fdatasync(int fd)
{
    syncedPaths << pathOfDescriptor(fd);
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" int fsync(int fd)
{
    syncedPaths << pathOfDescriptor(fd);
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

QString stamp(const QDateTime &t)
{
    return t.toString(datafiles::lineStampPattern);
}

// Everything the engine says, as the views hear it.
struct Listener
{
    QStringList trace;
    QList<Reading> readings;
    QList<QDateTime> times;
    QList<qint64> elapsed;
    QList<RequestResult> requests;

    explicit Listener(AcquisitionEngine &engine)
    {
        QObject::connect(&engine, &AcquisitionEngine::trace,
                         [this](const QString &line) { trace << line; });
        QObject::connect(&engine, &AcquisitionEngine::detail,
                         [this](const QString &line) { trace << line; });
        QObject::connect(&engine, &AcquisitionEngine::readingTaken,
                         [this](const QDateTime &when, qint64 seconds, qint32, const Reading &r) {
                             times << when;
                             elapsed << seconds;
                             readings << r;
                         });
        QObject::connect(
                &engine, &AcquisitionEngine::requestWritten,
                [this](const QDateTime &, qint32, const RequestResult &r) { requests << r; });
    }
};

QStringList dataLines(const QString &path)
{
    QStringList lines = QString::fromLocal8Bit(readBytes(path)).split(QLatin1Char('\n'));
    lines = lines.mid(10); // the start block and the headings
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

double processCpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndThreeCycles();
    void everyReadingIsSyncedBeforeTheCycleEnds();
    void snapshotIsReplacedNotRewritten();
    void unplugAndReplugKeepOneLog();
    void goneDeviceCostsNoCpuAndBacksOff();
    void requestWhileTheLinkIsDownIsNotReplayed();
    void silentControllerCostsOneBoundPerCycle();
    void oneAcquisitionPerDataFolder();
    void startsWhereTheFolderCannotBeHeld_data();
    void startsWhereTheFolderCannotBeHeld();
    void strictSlaveHearsEveryRequest_data();
    void strictSlaveHearsEveryRequest();

private:
    bool startEngine();

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<PtyServer> m_server;
    std::unique_ptr<ControllerLink> m_link;
    std::unique_ptr<AcquisitionEngine> m_engine;
    QString m_portName;
};

void TestEngine::init()
{
    m_scratch.enter();
    m_portName = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = m_portName;
    m_server = std::make_unique<PtyServer>(options);
    // A frozen process: the values read are the model's, exactly.
    m_server->setSpeedUp(0.0);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_link = std::make_unique<ControllerLink>();
    m_engine = std::make_unique<AcquisitionEngine>(*m_link);
}

void TestEngine::cleanup()
{
    m_engine.reset();
    m_link.reset();
    m_server.reset();
    m_scratch.leave();
}

bool TestEngine::startEngine()
{
    return m_engine->start(m_portName);
}

void TestEngine::startAndThreeCycles()
{
    Listener heard(*m_engine);
    QVERIFY(startEngine());
    m_engine->runCycle();
    PendingRequests setpoint;
    setpoint.setpoint = 150.0;
    m_engine->runCycle(setpoint);
    m_engine->runCycle();

    QCOMPARE(heard.readings.size(), 4);
    const QDateTime start = m_engine->startTime();
    QCOMPARE(heard.times.first(), start);
    QCOMPARE(m_engine->cycleCount(), 3);

    const QString log = m_engine->logFileName();
    QCOMPARE(log, "data/data_2704_" + start.toString("yyyy-MM-dd_HH-mm-ss") + ".txt");
    QString expected = "Date et heure de départ : " + start.toString("dd/MM/yyyy - HH:mm:ss")
            + "\nTempérature : 20\nConsigne de travail : 20\nConsigne visée : 20\n"
              "Puissance de Sortie cible souhaitée : 0\nPuissance de Sortie : 0\n"
              "Mode de fonctionnement : Automatique\n\n\n"
              "Date et heure de la mesure\tTemps écoulé (s)\tTempérature (°C)\t"
              "Consigne de travail (°C)\tConsigne visée (°C)\tPuissance de Sortie cible (%)\t"
              "Puissance de Sortie (%)\tMode\n";
    const QStringList targets{"20", "20", "150", "150"};
    for (int i = 0; i < 4; ++i)
        expected += stamp(heard.times[i]) + '\t' + QString::number(heard.elapsed[i]) + "\t20\t20\t"
                + targets[i] + "\t0\t0\tAutomatique\n";
    QCOMPARE(readBytes(log), locallyEncoded(expected));
    QCOMPARE(
            readBytes(datafiles::snapshotPath),
            locallyEncoded(
                    "Date et heure de la mesure\t:\t" + stamp(heard.times[3])
                    + "\nPV [Valeur de Process Boucle 1]\t:\t20\nwSP [Consigne de travail]\t:\t20\n"
                      "tSP [Consigne visée]\t:\t150\nT_OP [Puissance de Sortie cible souhaitée]\t:"
                      "\t0\nwOP [Puissance de Sortie]\t:\t0\nm-A [Mode Manuel]\t:\tAutomatique"));

    QCOMPARE(heard.trace.mid(0, 8),
             (QStringList{"Ouverture du port de communication",
                          "Date et heure de départ ==> " + start.toString("dd/MM/yyyy - HH:mm:ss"),
                          "Température ==> 20", "Consigne de travail ==> 20",
                          "Consigne visée ==> 20", "Puissance de Sortie cible souhaitée ==> 0",
                          "Puissance de Sortie ==> 0", "Mode de fonctionnement ==> Automatique"}));
    // The setpoint's encoding, and nothing else: every exchange was answered.
    QCOMPARE(heard.trace.size(), 8 + 5);
    QVERIFY(heard.trace[8].startsWith("centiemes = "));
    QCOMPARE(heard.trace[12], QStringLiteral("en hexa = 43160000"));
    QCOMPARE(heard.requests.size(), 1);
    QCOMPARE(heard.requests[0].kind, RequestKind::Setpoint);
    QCOMPARE(heard.requests[0].outcome, WriteOutcome::Done);
    QCOMPARE(m_server->model().targetSetpoint(), 150.0);

    LinkHealth health;
    health.answered = 6 + 3 * 6 + 1;
    QCOMPARE(m_link->health(), health);
}

void TestEngine::everyReadingIsSyncedBeforeTheCycleEnds()
{
    syncedPaths.clear();
    QVERIFY(startEngine());
    const QString log = QFileInfo(m_engine->logFileName()).absoluteFilePath();
    const QString data = QFileInfo(QStringLiteral("data")).absoluteFilePath();
    // The new log's folder entry too, so the file is there after a power cut.
    QVERIFY2(syncedPaths.contains(log) && syncedPaths.contains(data),
             qPrintable(syncedPaths.join(' ')));
    for (int cycle = 0; cycle < 2; ++cycle) {
        syncedPaths.clear();
        m_engine->runCycle();
        QVERIFY2(syncedPaths.contains(log), qPrintable(syncedPaths.join(' ')));
        // The snapshot renamed into place lasts once its folder is synced.
        QVERIFY2(syncedPaths.contains(data), qPrintable(syncedPaths.join(' ')));
    }
}

void TestEngine::snapshotIsReplacedNotRewritten()
{
    QVERIFY(startEngine());
    const QByteArray before = readBytes(datafiles::snapshotPath);
    QVERIFY(::link(datafiles::snapshotPath.toLocal8Bit().constData(), "data/held") == 0);
    PendingRequests setpoint;
    setpoint.setpoint = 150.0;
    m_engine->runCycle(setpoint);
    // A reader holding the old file still has it whole.
    QCOMPARE(readBytes(QStringLiteral("data/held")), before);
    QVERIFY(readBytes(datafiles::snapshotPath).contains("150"));
}

void TestEngine::unplugAndReplugKeepOneLog()
{
    Listener heard(*m_engine);
    QVERIFY(startEngine());
    m_engine->runCycle();
    m_server->hangUp();
    for (int i = 0; i < 3; ++i)
        m_engine->runCycle();
    QString error;
    QVERIFY2(m_server->recreate(&error), qPrintable(error));
    m_engine->runCycle();
    m_engine->runCycle();

    QCOMPARE(acquisitionLogs(QStringLiteral("data")).size(), 1);
    const QStringList lines = dataLines(m_engine->logFileName());
    QCOMPARE(lines.size(), 1 + 6);
    const QString good = "\t20\t20\t20\t0\t0\tAutomatique";
    const QString gap = "\tError\tError\tError\tError\tError\tError";
    for (int i = 0; i < lines.size(); ++i) {
        const bool inGap = i >= 2 && i <= 4;
        QVERIFY2(lines[i].endsWith(inGap ? gap : good), qPrintable(lines[i]));
    }
    // The port's own error, in words, not the system's last one.
    QCOMPARE(heard.trace.filter("==> Liaison perdue avec le régulateur (").size(), 1);
    const QString lostLine = heard.trace.filter("==> Liaison perdue avec le régulateur (").first();
    QVERIFY2(QRegularExpression(QStringLiteral("^==> Liaison perdue avec le régulateur "
                                               "\\((adaptateur débranché|périphérique "
                                               "inaccessible( en (lecture|écriture))?)\\)$"))
                     .match(lostLine)
                     .hasMatch(),
             qPrintable(lostLine));
    QCOMPARE(heard.trace.filter(QRegularExpression("^==> Liaison rétablie après \\d+ s$")).size(),
             1);
    QCOMPARE(heard.trace.filter("Démarrage").size(), 0);
    QCOMPARE(m_link->health().devicesLost, quint64(1));
    QCOMPARE(m_link->health().reconnections, quint64(1));
    QCOMPARE(m_link->state(), ControllerLink::State::Open);
}

// The simulator as a process of its own, killed: its terminal hangs up the
// way an unplugged adapter's does, with a failed read at every poll.
void TestEngine::goneDeviceCostsNoCpuAndBacksOff()
{
    const QString simulator = QCoreApplication::applicationDirPath() + "/kolvane-sim";
    const QString tty = QDir::current().absoluteFilePath(QStringLiteral("sim-tty"));
    QProcess sim;
    const auto startSimulator = [&] {
        sim.start(simulator, {"--link", tty, "--quiet"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tty).exists(), 5000);
    };
    startSimulator();
    QSignalSpy lost(m_link.get(), &ControllerLink::lost);
    QVERIFY(m_engine->start(tty));

    const double cpuBefore = processCpuSeconds();
    sim.kill();
    sim.waitForFinished();
    // The device's name goes with it, as an unplugged adapter's does; left
    // behind, it would name whatever terminal gets the same number next.
    QFile::remove(tty);
    QTest::qWait(3000);
    const double cpu = processCpuSeconds() - cpuBefore;
    qInfo("device gone: %.3f s of CPU in 3 s", cpu);
    QVERIFY2(cpu < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 3 s").arg(cpu)));
    // Nothing was exchanged: the port itself noticed, between cycles.
    QCOMPARE(lost.size(), 1);
    QCOMPARE(m_link->state(), ControllerLink::State::Lost);
    // Back-off from 0.5 s doubling: tries at 0.5, 1.5 and 3.5 s at most.
    QVERIFY2(m_link->health().reopenAttempts <= 3,
             qPrintable(QString::number(m_link->health().reopenAttempts)));
    QVERIFY(m_link->health().reopenAttempts >= 2);

    // The timer brings it back without a cycle.
    startSimulator();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->state(), ControllerLink::State::Open, 6000);
    m_engine->runCycle();
    QVERIFY(dataLines(m_engine->logFileName()).last().endsWith("\t20\t20\t20\t0\t0\tAutomatique"));
    sim.kill();
    sim.waitForFinished();
}

void TestEngine::requestWhileTheLinkIsDownIsNotReplayed()
{
    Listener heard(*m_engine);
    QVERIFY(startEngine());
    m_server->hangUp();
    PendingRequests setpoint;
    setpoint.setpoint = 150.0;
    m_engine->runCycle(setpoint);
    QCOMPARE(heard.requests.size(), 1);
    // Nothing was sent, so nothing was rejected: the controller never heard it.
    QCOMPARE(heard.requests[0].outcome, WriteOutcome::NoPort);
    QCOMPARE(heard.trace.filter("==> Erreur d'écriture de la consigne").size(), 0);
    QCOMPARE(heard.trace
                     .filter("==> Écriture de la consigne non envoyée : pas de liaison avec "
                             "le régulateur")
                     .size(),
             1);
    QCOMPARE(m_link->health().writeRejected, quint64(0));

    QString error;
    QVERIFY2(m_server->recreate(&error), qPrintable(error));
    m_engine->runCycle();
    m_engine->runCycle();
    QCOMPARE(heard.requests.size(), 1);
    QCOMPARE(m_server->model().writeCount(), quint64(0));
    QCOMPARE(m_server->model().targetSetpoint(), 20.0);
    QVERIFY(dataLines(m_engine->logFileName()).last().endsWith("\t20\t20\t20\t0\t0\tAutomatique"));
}

void TestEngine::silentControllerCostsOneBoundPerCycle()
{
    QVERIFY(startEngine());
    m_server->queueFault(Fault::silent());
    QElapsedTimer clock;
    // The first silent cycle finds it out; the next ones wait one bound only.
    m_engine->runCycle();
    QVERIFY(m_link->controllerSilent());
    clock.start();
    m_engine->runCycle();
    const qint64 silentCycle = clock.elapsed();
    QVERIFY2(silentCycle < 1000, qPrintable(QString::number(silentCycle)));
    qInfo("cycle with the controller silent: %lld ms", silentCycle);
    QVERIFY(dataLines(m_engine->logFileName())
                    .last()
                    .endsWith("\tError\tError\tError\tError\tError\tError"));

    m_server->clearFaults();
    m_engine->runCycle();
    QVERIFY(!m_link->controllerSilent());
    QVERIFY(dataLines(m_engine->logFileName()).last().endsWith("\t20\t20\t20\t0\t0\tAutomatique"));
}

void TestEngine::oneAcquisitionPerDataFolder()
{
    QVERIFY(startEngine());
    PtyServer other;
    QVERIFY(other.start());
    ControllerLink otherLink;
    AcquisitionEngine second(otherLink);
    Listener heard(second);
    QSignalSpy failed(&second, &AcquisitionEngine::startFailed);
    QVERIFY(!second.start(other.slavePath()));
    QCOMPARE(failed.size(), 1);
    QVERIFY(heard.trace.contains("==> Dossier data déjà utilisé par une autre acquisition"));
    QCOMPARE(otherLink.state(), ControllerLink::State::Closed);
    QCOMPARE(acquisitionLogs(QStringLiteral("data")).size(), 1);

    // The first may start again in its own folder; once it is gone, the
    // folder is free.
    QVERIFY(startEngine());
    m_engine.reset();
    QVERIFY(second.start(other.slavePath()));
}

void TestEngine::startsWhereTheFolderCannotBeHeld_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("reason"); // empty: the folder is held
    QTest::addColumn<bool>("filesWritten");

    QTest::newRow("data is a plain file") << "file"
                                          << "« data » n'est pas un dossier" << false;
    QTest::newRow("read-only data") << "readonly"
                                    << "écriture interdite dans le dossier « data »" << false;
    QTest::newRow("lock is a directory") << "dir"
                                         << "« data/kolvane.lock » est un dossier" << true;
    QTest::newRow("lock is a dangling link")
            << "link"
            << "« data/kolvane.lock » est un lien symbolique" << true;
    QTest::newRow("full disk") << "full"
                               << "" << false;
}

// Only a live holder refuses the start. Elsewhere the acquisition runs as
// without a lock: its values shown, the reason said once, each write that
// fails reported.
void TestEngine::startsWhereTheFolderCannotBeHeld()
{
    QFETCH(QString, fixture);
    QFETCH(QString, reason);
    QFETCH(bool, filesWritten);

    bool unprivileged = false;
    rlimit fileSize{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &fileSize) == 0);
    const auto previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
    if (fixture == QLatin1String("file")) {
        writeBytes(datafiles::dataDirectory, "not a folder");
    } else if (fixture == QLatin1String("full")) {
        // No file may grow past 128 bytes, as on a disk that fills: the
        // port's own small lock file still fits, no data file does.
        rlimit full = fileSize;
        full.rlim_cur = 128;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
    } else {
        QVERIFY(QDir().mkpath(datafiles::dataDirectory));
        if (fixture == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(datafiles::lockPath));
        if (fixture == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("nowhere/kolvane.lock"), datafiles::lockPath));
        if (fixture == QLatin1String("readonly")) {
            QCOMPARE(::chmod("data", 0555), 0);
            if (::geteuid() == 0) {
                // Permissions bind the operator, not root: the engine runs
                // as nobody, on a port and a folder nobody may reach.
                QCOMPARE(::chmod(".", 0755), 0);
                QCOMPARE(::chmod(QFile::encodeName(m_server->slavePath()).constData(), 0666), 0);
                QCOMPARE(::seteuid(65534), 0);
                unprivileged = true;
            }
        }
    }
    Listener heard(*m_engine);
    const bool started = startEngine();
    m_engine->runCycle();
    m_engine->runCycle();
    if (unprivileged)
        QCOMPARE(::seteuid(0), 0);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &fileSize) == 0);
    std::signal(SIGXFSZ, previousXfsz);

    QVERIFY(started);
    QCOMPARE(heard.readings.size(), 3);
    for (const Reading &reading : heard.readings)
        QCOMPARE(textsOf(reading),
                 (datafiles::ValueTexts{"20", "20", "20", "0", "0", "Automatique"}));
    QCOMPARE(heard.trace.filter("déjà utilisé"), QStringList());
    const QStringList said = heard.trace.filter("==> Dossier data non protégé");
    QCOMPARE(said,
             reason.isEmpty() ? QStringList()
                              : QStringList{"==> Dossier data non protégé : " + reason});
    const QString logFailed = datafiles::writeErrorLine(m_engine->logFileName());
    const QString snapshotFailed = datafiles::writeErrorLine(datafiles::snapshotPath);
    QCOMPARE(heard.trace.filter(logFailed).size(), filesWritten ? 0 : 3);
    QCOMPARE(heard.trace.filter(snapshotFailed).size(), filesWritten ? 0 : 3);
    if (filesWritten)
        QCOMPARE(dataLines(m_engine->logFileName()).size(), 3);
    if (fixture == QLatin1String("readonly"))
        QCOMPARE(::chmod("data", 0755), 0);
}

void TestEngine::strictSlaveHearsEveryRequest_data()
{
    QTest::addColumn<bool>("wire");
    QTest::newRow("bytes at once") << false;
    QTest::newRow("9600-baud line") << true;
}

// The simulator refuses a request that comes before the RTU silence behind
// its reply, as a real slave would not hear it: the link always waits it.
void TestEngine::strictSlaveHearsEveryRequest()
{
    QFETCH(bool, wire);
    QVERIFY(m_server->counters().frames == 0);
    m_server->setWireTiming(wire);
    Listener heard(*m_engine);
    QVERIFY(startEngine());
    PendingRequests all;
    all.mode = OperatingMode::Automatic;
    all.setpoint = 20.0;
    all.output = 0.0;
    for (int i = 0; i < 5; ++i)
        m_engine->runCycle(i % 2 ? all : PendingRequests{});
    for (const Reading &reading : heard.readings)
        QCOMPARE(textsOf(reading)[0], QStringLiteral("20"));
    const ServerCounters counters = m_server->counters();
    QCOMPARE(counters.earlyRequests, quint64(0));
    QCOMPARE(counters.brokenFrames, quint64(0));
    QCOMPARE(counters.served, quint64(6 * 6 + 2 * 3));
    QCOMPARE(m_link->health().answered, counters.served);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_core_engine.moc"
