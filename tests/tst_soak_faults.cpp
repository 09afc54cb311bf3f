// A long run through the real window against the simulator injecting every
// fault it has, with the device vanishing and coming back. Labelled "soak":
// run with ./dev.sh soak; KOLVANE_SOAK_CYCLES sets the length.
#include "app/kolvane.h"
#include "sim/ptyserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <random>

namespace {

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

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decode(QStringConverter::System);
    return decode(file.readAll());
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

public:
    TestSoak()
    {
        // The run outlasts Qt Test's five-minute watchdog by design.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "7200000");
    }

private slots:
    void faultsAndHangUps();
};

void TestSoak::faultsAndHangUps()
{
    const int cycles = qEnvironmentVariableIsSet("KOLVANE_SOAK_CYCLES")
            ? qEnvironmentVariableIntValue("KOLVANE_SOAK_CYCLES")
            : 2000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

    ServerOptions options;
    options.linkPath = dir.filePath(QStringLiteral("controller"));
    // Real line timing: replies take as long as on the wire, so a late one
    // and the reply behind it arrive apart, as they would from a device.
    options.wireTiming = true;
    options.turnaroundMs = 2;
    options.faultShares.drop = 0.02;
    options.faultShares.corruptCrc = 0.02;
    options.faultShares.exception = 0.02;
    options.faultShares.garbage = 0.02;
    options.faultShares.late = 0.01;
    options.faultShares.shortReply = 0.02;
    options.seed = 2704;
    PtyServer server(options);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    KOLVANE w;
    w.rs232Dialog.ui.lineEdit->setText(options.linkPath);
    w.parametresDialog.ui.lineEdit->setText(QStringLiteral("3600")); // the test drives the cycles

    std::map<QString, int> expectedDataLines; // per log file
    int starts = 0, hangUps = 0, cyclesWhileGone = 0;
    auto start = [&] {
        w.on_pushButton_1_3_clicked();
        QVERIFY(w.link.port());
        ++starts;
        ++expectedDataLines[w.engine.logFileName()];
    };
    start();

    std::mt19937 random(7);
    qint64 rssAt100 = 0;
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    int backAt = -1;
    bool numericSinceBack = true;
    int mismatches = 0;
    for (int i = 1; i <= cycles; ++i) {
        if (i % 500 == 250)
            server.queueFault(Fault::silent(1500));
        if (i % 1000 == 600) {
            server.hangUp();
            gone = true;
            ++hangUps;
        }
        if (gone && i % 1000 == 620) {
            QVERIFY2(server.recreate(&error), qPrintable(error));
            gone = false;
            start();
            backAt = i;
            numericSinceBack = false;
        }
        if (random() % 20 == 0) {
            w.tspDialog.requestPending = 1;
            w.tspDialog.requestedValue = double(random() % 50000) / 100.0;
        }
        if (random() % 40 == 0)
            w.maDialog.requestedMode = int(random() % 2) + 1;
        if (random() % 40 == 0) {
            w.topDialog.requestPending = 1;
            w.topDialog.requestedValue = double(random() % 10000) / 100.0;
        }

        w.runMeasurementCycle();

        // Setpoint, output power and mode change only by writes, so a value
        // that came through must be the controller's: a reply taken for the
        // wrong request would show another parameter's value here.
        if (!gone) {
            const ControllerModel truth = server.model();
            const auto agrees = [&mismatches](const QLineEdit *field, const QString &expected) {
                if (field->text() != QLatin1String("Error") && field->text() != expected) {
                    ++mismatches;
                    std::printf("soak: shown %s where the controller holds %s\n",
                                qPrintable(field->text()), qPrintable(expected));
                }
            };
            agrees(w.ui.lineEdit_1_3,
                   QString::number(double(float(truth.targetSetpoint())), 'g', 6));
            agrees(w.ui.lineEdit_1_2, QString::number(double(float(truth.targetOutput())), 'g', 6));
            agrees(w.ui.lineEdit_1_4,
                   truth.mode() == ControllerModel::Mode::Automatic ? QStringLiteral("Automatique")
                                                                    : QStringLiteral("Manuel"));
        }
        ++expectedDataLines[w.engine.logFileName()];
        if (gone)
            ++cyclesWhileGone;
        if (!numericSinceBack && w.ui.lineEdit_1_1->text() != QLatin1String("Error"))
            numericSinceBack = true;
        if (backAt > 0 && i == backAt + 20)
            QVERIFY2(numericSinceBack, "no value read since the device came back");

        const QStringList snapshot
                = readText(QStringLiteral("data/data_2704_current.txt")).split(QLatin1Char('\n'));
        QCOMPARE(snapshot.size(), 7);
        if (i == 100)
            rssAt100 = residentKiB();
    }
    const qint64 rssAtEnd = residentKiB();
    const double seconds = clock.elapsed() / 1000.0;

    const QRegularExpression dataLine(QStringLiteral(
            R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\t-?\d+(\t(-?\d+(\.\d+)?(e[-+]\d+)?|Error)){5}\t(Automatique|Manuel|Error)$)"));
    int written = 0;
    for (const auto &[path, expected] : expectedDataLines) {
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        int found = 0;
        for (const QString &line : lines) {
            if (line.size() > 2 && line[2] == QLatin1Char('/')) {
                QVERIFY2(dataLine.match(line).hasMatch(), qPrintable(line));
                ++found;
            }
        }
        QCOMPARE(found, expected);
        written += found;
    }

    const ServerCounters counters = server.counters();
    std::printf(
            "soak: %d cycles in %.1f s, %d starts, %d hang-ups (%d cycles with the device gone)\n",
            cycles, seconds, starts, hangUps, cyclesWhileGone);
    std::printf("soak: %llu frames heard, %llu answered by the model\n",
                static_cast<unsigned long long>(counters.frames),
                static_cast<unsigned long long>(counters.served));
    for (int kind = 0; kind < Fault::kindCount; ++kind)
        std::printf("soak: faults injected, %-16s %llu\n", Fault::name(Fault::Kind(kind)),
                    static_cast<unsigned long long>(counters.faults[size_t(kind)]));
    std::printf("soak: %d data lines written for %d readings, in %zu logs\n", written,
                cycles + starts, expectedDataLines.size());
    std::printf("soak: resident memory %lld KiB after 100 cycles, %lld KiB at the end\n",
                static_cast<long long>(rssAt100), static_cast<long long>(rssAtEnd));
    std::fflush(stdout);

    std::printf("soak: %d values shown that the controller did not hold\n", mismatches);
    std::fflush(stdout);
    QCOMPARE(written, cycles + starts);
    QCOMPARE(mismatches, 0);
    // The monitor is cleared by each start only, so some growth is expected.
    QVERIFY2(rssAtEnd - rssAt100 < 32 * 1024, "resident memory grew by more than 32 MiB");
}

QTEST_MAIN(TestSoak)
#include "tst_soak_faults.moc"
