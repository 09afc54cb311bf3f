// Long runs through the real window against the simulator on real line
// timing: one per way a controller misbehaves, and one in which the device
// is unplugged and plugged back in while the acquisition keeps running.
// Labelled "soak": run with ./dev.sh soak; KOLVANE_SOAK_CYCLES sets the
// whole run's cycles, shared among the runs as by default.
#include "app/kolvane.h"
#include "dialogs/linesettingsform.h"
#include "link/modbus.h"
#include "link/reading.h"
#include "sim/ptyserver.h"
#include "support/sessionwait.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(FaultShares)

namespace {

using Texts = std::array<QString, 6>; // in read order

// The default cycles of each run; KOLVANE_SOAK_CYCLES scales them all.
constexpr int mixCycles = 400;
constexpr int lateCycles = 200;
constexpr int duplicateCycles = 200;
constexpr int echoCycles = 200;
constexpr int busyCycles = 200;
constexpr int alwaysTwiceCycles = 100;
constexpr int unplugCycles = 400;
// Every misbehaving controller runs with six reads and with block reads.
constexpr int defaultTotal = 2
                * (mixCycles + lateCycles + 2 * duplicateCycles + echoCycles + busyCycles
                   + 3 * alwaysTwiceCycles)
        + unplugCycles;

int scaled(int cycles, int atLeast)
{
    if (!qEnvironmentVariableIsSet("KOLVANE_SOAK_CYCLES"))
        return cycles;
    const qint64 total = qEnvironmentVariableIntValue("KOLVANE_SOAK_CYCLES");
    return std::max(atLeast, int(cycles * total / defaultTotal));
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double processCpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decode(QStringConverter::System);
    return decode(file.readAll());
}

QStringList dataLinesOf(const QString &path)
{
    QStringList lines;
    for (const QString &line : readText(path).split(QLatin1Char('\n'))) {
        if (line.size() > 2 && line[2] == QLatin1Char('/'))
            lines << line;
    }
    return lines;
}

Texts truthOf(const ControllerModel &model)
{
    return textsOf(Reading{
            Value::valid(float(model.processValue())), Value::valid(float(model.workingSetpoint())),
            Value::valid(float(model.targetSetpoint())), Value::valid(float(model.targetOutput())),
            Value::valid(float(model.workingOutput())),
            ModeValue::valid(model.mode() == ControllerModel::Mode::Automatic
                                     ? OperatingMode::Automatic
                                     : OperatingMode::Manual)});
}

Texts allErrors()
{
    Texts texts;
    texts.fill(QStringLiteral("Error"));
    return texts;
}

// The folder current from construction to destruction.
class CurrentDir
{
public:
    explicit CurrentDir(const QString &path)
        : m_previous(QDir::currentPath()), m_entered(QDir::setCurrent(path))
    {
    }
    ~CurrentDir() { QDir::setCurrent(m_previous); }
    CurrentDir(const CurrentDir &) = delete;
    CurrentDir &operator=(const CurrentDir &) = delete;
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered;
};

// One soak: a scratch folder as the current one, the simulator serving a
// frozen controller whose six values differ, and the window with
// "Démarrage" pressed once. Every tick compares what the window, the
// snapshot and the log show with what the controller held.
class SoakRun
{
public:
    explicit SoakRun(ServerOptions options, bool blockRead = false)
        : m_current(m_dir.path()),
          m_server(withLink(options, m_dir.filePath(QStringLiteral("controller"))))
    {
        window.rs232Dialog.ui.lineSettings->blockRead->setChecked(blockRead);
    }

    void start()
    {
        QVERIFY(m_dir.isValid() && m_current.entered());
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // Frozen, so that the values read are the controller's exactly; the
        // ramp under way makes the six differ, so a reply taken for another
        // request shows.
        m_server.setSpeedUp(0.0);
        m_server.withModel([](ControllerModel &model) {
            model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
            model.step(95);
        });
        window.rs232Dialog.ui.lineEdit->setText(m_server.linkPath());
        window.parametresDialog.ui.lineEdit->setText(QStringLiteral("3600")); // ticks are ours
        window.on_pushButton_1_3_clicked();
        QVERIFY(waitForStart(window.session));
        QCOMPARE(window.session.state(), AcquisitionSession::State::Running);
        m_logFileName = window.session.logFileName();
        m_expected.push_back(truthOf(m_server.model()));
        m_clock.start();
    }

    // One tick with the operator's random requests, and the checks of the
    // snapshot's seven lines and of every value shown.
    void tick()
    {
        ++m_ticks;
        if (m_random() % 20 == 0) {
            window.tspDialog.requestPending = 1;
            window.tspDialog.requestedValue = double(m_random() % 50000) / 100.0;
        }
        if (m_random() % 40 == 0)
            window.maDialog.requestedMode = int(m_random() % 2) + 1;
        if (m_random() % 40 == 0) {
            window.topDialog.requestPending = 1;
            window.topDialog.requestedValue = double(m_random() % 10000) / 100.0;
        }

        bool guarded = false;
        onLinkThread(window.session, [&guarded](ControllerLink &link, AcquisitionEngine &) {
            guarded = link.guarding();
        });
        QVERIFY(runAndWaitForCycle(window.session, [this] { window.runMeasurementCycle(); }));

        // The last request of a cycle is a read, so the controller holds now
        // what it held when the cycle read it.
        const Texts truth = m_gone ? allErrors() : truthOf(m_server.model());
        m_expected.push_back(truth);
        const QStringList snapshot
                = readText(QStringLiteral("data/data_2704_current.txt")).split(QLatin1Char('\n'));
        QCOMPARE(snapshot.size(), 7);
        Texts shown;
        for (size_t i = 0; i < shown.size(); ++i)
            shown[i] = snapshot[qsizetype(i) + 1].section(QStringLiteral("\t:\t"), 1);
        compare(shown, truth, "snapshot", m_ticks);
        const auto field = [&](const QLineEdit *edit, Field which) {
            const size_t i = size_t(std::find(readOrder.begin(), readOrder.end(), which)
                                    - readOrder.begin());
            agree(edit->text(), truth[i], "window", m_ticks);
        };
        field(window.ui.lineEdit_1_1, Field::ProcessValue);
        field(window.ui.lineEdit_1_3, Field::TargetSetpoint);
        field(window.ui.lineEdit_1_2, Field::TargetOutput);
        field(window.ui.lineEdit_1_4, Field::Mode);
        const bool whole = std::none_of(shown.begin(), shown.end(), [](const QString &text) {
            return text == QLatin1String("Error");
        });
        m_wholeReadings += whole;
        if (guarded || m_guardedReadings > 0) {
            ++m_guardedReadings;
            m_wholeGuarded += whole;
        }
        if (m_ticks == 100 || m_rssEarly == 0)
            m_rssEarly = residentKiB();
    }

    // The log holds one well-formed line per reading, each value the
    // controller's or "Error".
    void checkLog()
    {
        static const QRegularExpression dataLine(QStringLiteral(
                R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\t-?\d+(\t(-?\d+(\.\d+)?(e[-+]\d+)?|Error)){5}\t(Automatique|Manuel|Error)$)"));
        const QStringList lines = dataLinesOf(m_logFileName);
        QCOMPARE(size_t(lines.size()), m_expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(dataLine.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            const QStringList columns = lines[i].split(QLatin1Char('\t'));
            Texts shown;
            for (size_t k = 0; k < shown.size(); ++k)
                shown[k] = columns[qsizetype(k) + 2];
            compare(shown, m_expected[size_t(i)], "log", int(i));
        }
    }

    void setGone(bool gone) { m_gone = gone; }
    bool lastReadingHadValues() const
    {
        return window.ui.lineEdit_1_1->text() != QLatin1String("Error");
    }

    void report(const char *name) const
    {
        const ServerCounters counters = m_server.counters();
        const LinkHealth health = window.session.link().health;
        std::printf("soak [%s]: %d cycles in %.1f s, %llu frames heard, %llu answered\n", name,
                    m_ticks, m_clock.elapsed() / 1000.0,
                    static_cast<unsigned long long>(counters.frames),
                    static_cast<unsigned long long>(counters.served));
        QString faults;
        for (int kind = 0; kind < Fault::kindCount; ++kind) {
            if (const quint64 n = counters.faults[size_t(kind)])
                faults += QStringLiteral(" %1 %2,").arg(Fault::name(Fault::Kind(kind))).arg(n);
        }
        if (counters.lostWhileBusy)
            faults += QStringLiteral(" requests lost while busy %1,").arg(counters.lostWhileBusy);
        faults.chop(1);
        std::printf("soak [%s]: faults injected:%s\n", name,
                    faults.isEmpty() ? " none" : qPrintable(faults));
        std::printf("soak [%s]: %d values shown that the controller did not hold\n", name,
                    m_mismatches);
        std::printf("soak [%s]: %llu readings discarded by the link, %d of %zu with every value "
                    "whole\n",
                    name, static_cast<unsigned long long>(health.sequencesDiscarded),
                    m_wholeReadings, m_expected.size() - 1);
        if (m_guardedReadings > 0)
            std::printf("soak [%s]: %d of %d readings whole (%.1f %%) from the first guarded "
                        "cycle on\n",
                        name, m_wholeGuarded, m_guardedReadings, wholeGuardedPercent());
        std::printf("soak [%s]: resident memory %lld KiB early, %lld KiB at the end\n", name,
                    static_cast<long long>(m_rssEarly), static_cast<long long>(residentKiB()));
        std::fflush(stdout);
    }

    void checkTotals()
    {
        QCOMPARE(m_mismatches, 0);
        // The monitor is cleared by a start only, so some growth is expected.
        QVERIFY2(residentKiB() - m_rssEarly < 32 * 1024,
                 "resident memory grew by more than 32 MiB");
    }

    double wholeGuardedPercent() const
    {
        return m_guardedReadings ? 100.0 * m_wholeGuarded / m_guardedReadings : 0.0;
    }
    int guardedReadings() const { return m_guardedReadings; }
    PtyServer &server() { return m_server; }
    QString logFileName() const { return m_logFileName; }
    int ticks() const { return m_ticks; }

private:
    static ServerOptions withLink(ServerOptions options, const QString &linkPath)
    {
        options.linkPath = linkPath;
        return options;
    }

    void agree(const QString &shown, const QString &truth, const char *where, int cycle)
    {
        if (shown == QLatin1String("Error") || shown == truth)
            return;
        ++m_mismatches;
        std::printf("soak: cycle %d, %s shows %s where the controller holds %s\n", cycle, where,
                    qPrintable(shown), qPrintable(truth));
    }

    void compare(const Texts &shown, const Texts &truth, const char *where, int cycle)
    {
        for (size_t i = 0; i < shown.size(); ++i)
            agree(shown[i], truth[i], where, cycle);
    }

    QTemporaryDir m_dir;
    CurrentDir m_current; // left after the window has let go of the data folder
    PtyServer m_server;

public:
    KOLVANE window;

private:
    std::mt19937 m_random{7};
    QString m_logFileName;
    std::vector<Texts> m_expected; // per reading, the start's first
    QElapsedTimer m_clock;
    bool m_gone = false;
    int m_ticks = 0;
    int m_mismatches = 0;
    int m_wholeReadings = 0;
    int m_guardedReadings = 0; // from the first cycle the link guarded on
    int m_wholeGuarded = 0;
    qint64 m_rssEarly = 0;
};

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

public:
    TestSoak()
    {
        // The runs outlast Qt Test's five-minute watchdog by design.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "7200000");
    }

private slots:
    void misbehavingController_data();
    void misbehavingController();
    void unplugAndReplugHeal();
};

void TestSoak::misbehavingController_data()
{
    QTest::addColumn<FaultShares>("shares");
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<bool>("silences");
    QTest::addColumn<bool>("blockRead");
    QTest::addColumn<bool>("alwaysTwice"); // at least 90 % whole once guarded
    const auto rows = [](const char *name, const FaultShares &shares, int turnaround, int cycles,
                         bool silences, bool alwaysTwice = false) {
        for (const bool block : {false, true})
            QTest::addRow("%s%s", name, block ? ", block read" : "")
                    << shares << turnaround << cycles << silences << block << alwaysTwice;
    };

    FaultShares mix;
    mix.drop = 0.02;
    mix.corruptCrc = 0.02;
    mix.exception = 0.02;
    mix.garbage = 0.02;
    mix.late = 0.01;
    mix.shortReply = 0.02;
    rows("mix", mix, 2, scaled(mixCycles, 20), true);

    FaultShares late;
    late.late = 0.03;
    late.lateMs = 400;
    rows("late 400 ms", late, 25, scaled(lateCycles, 20), false);

    FaultShares twice;
    twice.duplicate = 0.03;
    twice.duplicateGapMs = 2;
    rows("duplicate 2 ms", twice, 25, scaled(duplicateCycles, 20), false);
    twice.duplicateGapMs = 20;
    rows("duplicate 20 ms", twice, 25, scaled(duplicateCycles, 20), false);

    // A controller that answers every request twice: no value under a wrong
    // name, and its readings whole once the link guards.
    FaultShares always;
    always.duplicate = 1.0;
    for (const int gap : {0, 2, 20}) {
        always.duplicateGapMs = gap;
        rows(qPrintable(QStringLiteral("always twice %1 ms").arg(gap)), always, 25,
             scaled(alwaysTwiceCycles, 20), false, true);
    }

    FaultShares echo;
    echo.echo = 0.2;
    rows("echo", echo, 25, scaled(echoCycles, 20), false);

    // A controller that loses what it hears while a late answer is pending:
    // the link sends nothing until the line has been quiet after a failure.
    // (Later than that quiet wait, 600 ms after the request, no master can
    // tell the late answer from the reply to its next request.)
    FaultShares busy;
    busy.busy = 0.03;
    busy.lateMs = 500;
    rows("busy 500 ms", busy, 25, scaled(busyCycles, 20), false);
}

void TestSoak::misbehavingController()
{
    QFETCH(FaultShares, shares);
    QFETCH(int, turnaroundMs);
    QFETCH(int, cycles);
    QFETCH(bool, silences);
    QFETCH(bool, blockRead);
    QFETCH(bool, alwaysTwice);

    ServerOptions options;
    // Real line timing: replies take as long as on the wire, so a late one
    // and the reply behind it arrive apart, as they would from a device.
    options.wireTiming = true;
    options.turnaroundMs = turnaroundMs;
    options.faultShares = shares;
    options.seed = 2704;
    SoakRun run(options, blockRead);
    run.start();
    if (QTest::currentTestFailed())
        return;

    for (int i = 1; i <= cycles; ++i) {
        if (silences && i % 200 == 100)
            run.server().queueFault(Fault::silent(1500));
        run.tick();
        if (QTest::currentTestFailed())
            return;
    }
    run.checkLog();
    run.report(QTest::currentDataTag());
    run.checkTotals();
    if (alwaysTwice) {
        QVERIFY(run.guardedReadings() > 0);
        QVERIFY2(run.wholeGuardedPercent() >= 90.0,
                 qPrintable(QString::number(run.wholeGuardedPercent())));
    }
}

// The adapter pulled out twice and plugged back in without a new
// "Démarrage": the link heals by itself, one log holds the whole run, and
// every tick writes one line.
void TestSoak::unplugAndReplugHeal()
{
    const int cycles = scaled(unplugCycles, 120);
    constexpr int goneTicks = 15;
    constexpr int goneTickMs = 250; // the back-off timer gets its turns between ticks

    ServerOptions options;
    options.wireTiming = true;
    options.turnaroundMs = 25;
    options.faultShares.drop = 0.01;
    options.faultShares.duplicate = 0.005;
    options.faultShares.echo = 0.01;
    options.seed = 2704;
    SoakRun run(options);
    run.start();
    if (QTest::currentTestFailed())
        return;
    const QString log = run.logFileName();

    const std::array<int, 2> hangUpAt{cycles / 3, 2 * cycles / 3};
    std::optional<int> goneSince;
    int lastWithValues = 0;
    QElapsedTimer sinceValues;
    sinceValues.start();
    int longestGapTicks = 0;
    qint64 longestGapMs = 0;
    double cpuGone = 0.0;
    qint64 wallGoneMs = 0;
    int linesBefore = int(dataLinesOf(log).size());
    int fewestLines = 1, mostLines = 1;
    int noticedBetweenTicks = 0; // the port's own error, no exchange needed
    QString error;

    for (int i = 1; i <= cycles; ++i) {
        if (std::find(hangUpAt.begin(), hangUpAt.end(), i) != hangUpAt.end()) {
            run.server().hangUp();
            // A pulled adapter's device node goes with it; left dangling, the
            // link could open whatever terminal takes the number next.
            QFile::remove(run.server().linkPath());
            run.setGone(true);
            goneSince = i;
        }
        const bool cpuStretch = goneSince.has_value();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        if (goneSince)
            QTest::qWait(goneTickMs);

        if (goneSince && i == *goneSince && run.window.session.link().status == LinkStatus::Lost)
            ++noticedBetweenTicks;
        if (goneSince && i == *goneSince + goneTicks) {
            QVERIFY2(run.server().recreate(&error), qPrintable(error));
            run.setGone(false);
            goneSince.reset();
        }
        run.tick();
        if (QTest::currentTestFailed())
            return;
        if (cpuStretch) {
            cpuGone += processCpuSeconds() - cpuBefore;
            wallGoneMs += wall.elapsed();
        }

        QCOMPARE(run.window.session.logFileName(), log);
        const int lines = int(dataLinesOf(log).size());
        fewestLines = std::min(fewestLines, lines - linesBefore);
        mostLines = std::max(mostLines, lines - linesBefore);
        QCOMPARE(lines - linesBefore, 1);
        linesBefore = lines;

        if (run.lastReadingHadValues()) {
            const int gapTicks = i - lastWithValues;
            if (gapTicks > longestGapTicks) {
                longestGapTicks = gapTicks;
                longestGapMs = sinceValues.elapsed();
            }
            lastWithValues = i;
            sinceValues.restart();
        }
        QVERIFY2(i - lastWithValues <= goneTicks + 20, "no value read since the device came back");
    }
    run.checkLog();

    const LinkHealth health = run.window.session.link().health;
    const QStringList monitor = run.window.ui.textEdit_2_1->toPlainText().split(QLatin1Char('\n'));
    const qsizetype lostLines
            = monitor.filter(QStringLiteral("==> Liaison perdue avec le régulateur (")).size();
    const qsizetype restoredLines
            = monitor.filter(QStringLiteral("==> Liaison rétablie après ")).size();
    const QStringList logs = QDir(QStringLiteral("data"))
                                     .entryList({QStringLiteral("data_2704_*.txt")}, QDir::Files)
                                     .filter(QRegularExpression(QStringLiteral("\\d\\.txt$")));
    run.report("unplug and replug");
    std::printf("soak [unplug and replug]: %zu hang-ups, %lld devices lost, %lld recoveries "
                "(%lld \"Liaison rétablie\" lines), %lld reopening tries, %lld logs\n",
                hangUpAt.size(), static_cast<long long>(health.devicesLost),
                static_cast<long long>(health.reconnections), static_cast<long long>(restoredLines),
                static_cast<long long>(health.reopenAttempts), static_cast<long long>(logs.size()));
    std::printf("soak [unplug and replug]: longest gap %.1f s, %d ticks; lines written per tick: "
                "%d to %d\n",
                longestGapMs / 1000.0, longestGapTicks, fewestLines, mostLines);
    std::printf("soak [unplug and replug]: CPU time with the device gone %.3f s in %.1f s "
                "(%d of %zu losses seen by the port between ticks)\n",
                cpuGone, wallGoneMs / 1000.0, noticedBetweenTicks, hangUpAt.size());
    std::fflush(stdout);

    QCOMPARE(logs.size(), 1);
    QCOMPARE(health.devicesLost, quint64(hangUpAt.size()));
    QCOMPARE(health.reconnections, quint64(hangUpAt.size()));
    QCOMPARE(lostLines, qsizetype(hangUpAt.size()));
    QCOMPARE(restoredLines, qsizetype(hangUpAt.size()));
    run.checkTotals();
}

QTEST_MAIN(TestSoak)
#include "tst_soak_faults.moc"
