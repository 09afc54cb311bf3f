// Several controllers on one line, against the simulator serving three
// addresses on one pseudo-terminal: each controller's log in the format of
// a single controller's, byte for byte; one switched off and back on
// mid-run (its gap rows, the others' rounds untouched, its return by
// itself); a request reaching its own controller only; and a controller
// whose folder is held failing alone.
#include "acquisition/acquisitionengine.h"
#include "acquisition/folderlock.h"
#include "link/controllerlink.h"
#include "session/buscore.h"
#include "session/sessionpart.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// What a controller's part heard, and one setpoint of its own at cycle 1.
class RecordingPart : public SessionPart
{
public:
    explicit RecordingPart(bool writes) : m_writes(writes) { }
    void acquisitionStarted(const QDateTime &, const QString &log, SessionActions &) override
    {
        logs << log;
    }
    void beforeWrites(const CycleContext &c, PendingRequests &requests, SessionActions &) override
    {
        if (m_writes && c.cycle == 1)
            requests.setpoint = 42.0;
    }
    void afterReading(const CycleContext &c, const Reading &reading, SessionActions &) override
    {
        cycles << c.cycle;
        steadyMs << c.monotonicMs;
        pv << reading.processValue.number;
    }
    void requestWritten(const CycleContext &, const RequestResult &result,
                        SessionActions &) override
    {
        written << result.value;
    }
    void acquisitionStopped(SessionActions &) override { ++stops; }

    QStringList logs;
    QList<qint32> cycles;
    QList<qint64> steadyMs;
    QList<double> pv;
    QList<double> written;
    int stops = 0;

private:
    const bool m_writes;
};

std::unique_ptr<PtyServer> startServer(const QList<int> &ids)
{
    ServerOptions options;
    options.slaveIds = ids;
    options.wireTiming = true;
    // The process stands still, so that every controller reads alike.
    options.speedUp = 0.0;
    auto server = std::make_unique<PtyServer>(options);
    QString error;
    if (!server->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return server;
}

const QList<BusController> threeControllers{
        {QStringLiteral("four1"), 1, QStringLiteral("Four de trempe")},
        {QStringLiteral("four2"), 2, QStringLiteral("Four de revenu")},
        {QStringLiteral("four3"), 3, QStringLiteral("four3")},
};

// A log's text with its times masked, so that two runs compare byte for byte.
QByteArray maskedLog(const QString &folder)
{
    const QStringList logs = acquisitionLogs(folder);
    if (logs.size() != 1)
        return "<" + QByteArray::number(logs.size()) + " logs>";
    QString text = QString::fromLatin1(readBytes(folder + QLatin1Char('/') + logs.first()));
    static const QRegularExpression stamp(
            QStringLiteral(R"(\d\d/\d\d/\d{4}(?: - | )\d\d:\d\d:\d\d)"));
    static const QRegularExpression elapsed(QStringLiteral(R"(^<t>\t\d+\t)"),
                                            QRegularExpression::MultilineOption);
    text.replace(stamp, QStringLiteral("<t>"));
    text.replace(elapsed, QStringLiteral("<t>\t<s>\t"));
    return text.toLatin1();
}

QStringList dataRows(const QString &folder)
{
    const QStringList logs = acquisitionLogs(folder);
    if (logs.size() != 1)
        return {};
    QStringList rows;
    bool data = false;
    for (const QString &line :
         QString::fromLocal8Bit(readBytes(folder + QLatin1Char('/') + logs.first()))
                 .split(QLatin1Char('\n'))) {
        if (data && !line.isEmpty())
            rows << line;
        data = data || line.startsWith(QStringLiteral("Date et heure de la mesure\t"));
    }
    return rows;
}

QString journalText(const QString &folder)
{
    const QStringList journals = QDir(folder).entryList({QStringLiteral("*_journal.txt")});
    return journals.size() == 1
            ? QString::fromUtf8(readBytes(folder + QLatin1Char('/') + journals.first()))
            : QString();
}

bool isGapRow(const QString &row)
{
    return row.section(QLatin1Char('\t'), 2)
            == QStringLiteral("Error\tError\tError\tError\tError\tError");
}

} // namespace

class TestBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachLogAsASingleControllersLog_data();
    void eachLogAsASingleControllersLog();
    void switchedOffAndBackOn();
    void requestReachesItsControllerOnly();
    void heldFolderFailsThatControllerAlone();
    void anAddressAnsweringForAnother();
    void eachControllersPartsHearItsOwnCycles();

private:
    TemporaryCurrentDir m_scratch;
};

void TestBus::init()
{
    m_scratch.enter();
}

void TestBus::cleanup()
{
    m_scratch.leave();
}

void TestBus::eachLogAsASingleControllersLog_data()
{
    QTest::addColumn<bool>("blockRead");
    QTest::newRow("six reads") << false;
    QTest::newRow("block read") << true;
}

void TestBus::eachLogAsASingleControllersLog()
{
    QFETCH(bool, blockRead);
    LineSettings line;
    line.blockRead = blockRead;
    constexpr int rounds = 3;
    {
        // One controller, as always: data/.
        auto single = startServer({1});
        ControllerLink link;
        link.setLineSettings(line);
        AcquisitionEngine engine(link);
        QVERIFY(engine.start(single->slavePath()));
        for (int i = 0; i < rounds; ++i)
            engine.runCycle();
        engine.stop();
    }
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    link.setLineSettings(line);
    QList<int> order;
    BusCore::Hooks hooks;
    hooks.cycle = [&order](const BusCycle &c) { order << c.index; };
    BusCore bus(link, threeControllers, hooks);
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    for (int i = 0; i < rounds; ++i)
        bus.runRound({});
    bus.stop();

    // Each controller read in turn, round after round.
    QCOMPARE(order, (QList<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
    const QByteArray reference = maskedLog(QStringLiteral("data"));
    QVERIFY(reference.contains("Température"));
    QCOMPARE(dataRows(QStringLiteral("data")).size(), rounds + 1);
    for (const BusController &c : threeControllers) {
        const QString folder = QStringLiteral("data/") + c.name;
        QCOMPARE(maskedLog(folder), reference);
        QVERIFY(QFile::exists(folder + QStringLiteral("/data_2704_current.txt")));
        QVERIFY2(journalText(folder).contains(QStringLiteral("\tdebut\t")),
                 qPrintable(journalText(folder)));
    }
}

void TestBus::switchedOffAndBackOn()
{
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    LineSettings line;
    line.blockRead = true;
    link.setLineSettings(line);
    QList<BusCycle> cycles;
    BusCore::Hooks hooks;
    hooks.cycle = [&cycles](const BusCycle &c) { cycles << c; };
    BusCore bus(link, threeControllers, hooks);
    qint64 nowMs = 0;
    bus.setClock([&nowMs] { return nowMs; });
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    bus.runRound({});

    server->setDead(2, true);
    nowMs = 5000;
    bus.runRound({});
    // Muted at its first silent exchange, and the round did not wait out the
    // rest of its sequence: one request went to it.
    QVERIFY(bus.round().isMuted(1));
    QCOMPARE(server->counters().toDeadSlaves, quint64(1));
    QVERIFY(cycles.last().index == 2 && !cycles.last().muted);
    QVERIFY(cycles[cycles.size() - 2].muted);
    QCOMPARE(cycles[cycles.size() - 2].link.status, LinkStatus::ControllerSilent);

    // While muted and before its probe is due, not one request goes to it:
    // the others' rounds are what they were.
    for (nowMs = 10000; nowMs < 35000; nowMs += 5000)
        bus.runRound({});
    QCOMPARE(server->counters().toDeadSlaves, quint64(1));
    // The probe 30 s after the failure: one read, still off.
    nowMs = 35000;
    bus.runRound({});
    QCOMPARE(server->counters().toDeadSlaves, quint64(2));
    QVERIFY(bus.round().isMuted(1));

    // Back on: it comes back by itself at the next probe.
    server->setDead(2, false);
    for (nowMs = 40000; nowMs < 65000; nowMs += 5000)
        bus.runRound({});
    QVERIFY(bus.round().isMuted(1));
    nowMs = 65000;
    bus.runRound({});
    QVERIFY(!bus.round().isMuted(1));
    QVERIFY(!cycles.last().muted);
    bus.runRound({});
    bus.stop();

    // The start and 15 rounds each; four2's rows from the failure to the
    // probe that found it back are gaps, every other row a reading.
    const QStringList four1 = dataRows(QStringLiteral("data/four1"));
    const QStringList four2 = dataRows(QStringLiteral("data/four2"));
    const QStringList four3 = dataRows(QStringLiteral("data/four3"));
    QCOMPARE(four1.size(), 16);
    QCOMPARE(four2.size(), 16);
    QCOMPARE(four3.size(), 16);
    for (int i = 0; i < 16; ++i) {
        QVERIFY2(!isGapRow(four1[i]) && !isGapRow(four3[i]), qPrintable(four1[i]));
        const bool gap = i >= 2 && i <= 13;
        QVERIFY2(isGapRow(four2[i]) == gap,
                 qPrintable(QString::number(i) + QLatin1Char(' ') + four2[i]));
    }
    const QString journal = journalText(QStringLiteral("data/four2"));
    QVERIFY2(journal.contains(QStringLiteral(
                     "\tliaison_perdue\tLiaison perdue avec le régulateur (régulateur muet")),
             qPrintable(journal));
    QVERIFY2(journal.contains(QStringLiteral("\tliaison_retablie\tLiaison rétablie après ")),
             qPrintable(journal));
    // The others' journals know nothing of it.
    QVERIFY(!journalText(QStringLiteral("data/four1")).contains(QStringLiteral("liaison_")));
    QVERIFY(!journalText(QStringLiteral("data/four3")).contains(QStringLiteral("liaison_")));
}

void TestBus::requestReachesItsControllerOnly()
{
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    QList<BusCycle> cycles;
    BusCore::Hooks hooks;
    hooks.cycle = [&cycles](const BusCycle &c) { cycles << c; };
    BusCore bus(link, threeControllers, hooks);
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    PendingRequests requests;
    requests.setpoint = 150.0;
    requests.mode = OperatingMode::Manual;
    bus.runRound({{1, requests}});
    bus.stop();

    // The simulator's journal of accepted writes: controller 2's only.
    QCOMPARE(server->model(2).journal().size(), 2);
    QCOMPARE(server->model(2).targetSetpoint(), 150.0);
    QCOMPARE(server->model(2).mode(), ControllerModel::Mode::Manual);
    QVERIFY(server->model(1).journal().isEmpty());
    QVERIFY(server->model(3).journal().isEmpty());
    // Its cycle carries its writes, and its reading shows them.
    const BusCycle &four2 = cycles[4];
    QCOMPARE(four2.index, 1);
    QCOMPARE(int(four2.writes.size()), 2);
    QCOMPARE(four2.reading.targetSetpoint.number, 150.0);
    QVERIFY(cycles[3].writes.empty() && cycles[5].writes.empty());
    QVERIFY(journalText(QStringLiteral("data/four2"))
                    .contains(QStringLiteral("Consigne 150 : écrite")));
    QVERIFY(!journalText(QStringLiteral("data/four1")).contains(QStringLiteral("Consigne")));
}

void TestBus::heldFolderFailsThatControllerAlone()
{
    auto server = startServer({1, 2, 3});
    QVERIFY(QDir().mkpath(QStringLiteral("data/four2")));
    DataFolderLock holder(QStringLiteral("data/four2/kolvane.lock"));
    QCOMPARE(holder.acquire(), DataFolderLock::Result::Held);

    ControllerLink link;
    QStringList traces;
    BusCore::Hooks hooks;
    hooks.trace = [&traces](const QString &line) { traces << line; };
    BusCore bus(link, threeControllers, hooks);
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    bus.runRound({});
    bus.stop();
    QVERIFY2(traces.contains(QStringLiteral("[four2] ==> Dossier data déjà utilisé par une autre "
                                            "acquisition")),
             qPrintable(traces.join(QLatin1Char('\n'))));
    QCOMPARE(dataRows(QStringLiteral("data/four1")).size(), 2);
    QCOMPARE(dataRows(QStringLiteral("data/four3")).size(), 2);
    QVERIFY(acquisitionLogs(QStringLiteral("data/four2")).isEmpty());
}

void TestBus::anAddressAnsweringForAnother()
{
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    QStringList traces;
    BusCore::Hooks hooks;
    hooks.trace = [&traces](const QString &line) { traces << line; };
    BusCore bus(link, threeControllers, hooks);
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    // four2's reply comes back with four3's address, twice: named once.
    server->queueFault(2, Fault::wrongAddress(3));
    bus.runRound({});
    server->queueFault(2, Fault::wrongAddress(3));
    bus.runRound({});
    bus.runRound({});
    bus.stop();

    const QString named = QStringLiteral("four2 (adresse 2) : réponse venue de l'adresse 3, celle "
                                         "de four3");
    QCOMPARE(traces.filter(named).size(), 1);
    QVERIFY2(journalText(QStringLiteral("data/four2"))
                     .contains(QStringLiteral("\tadresse\t") + named),
             qPrintable(journalText(QStringLiteral("data/four2"))));
    // The frame spoilt four2's value of that read only; four3's log never saw it.
    const QStringList four3 = dataRows(QStringLiteral("data/four3"));
    QCOMPARE(four3.size(), 4);
    for (const QString &row : four3)
        QVERIFY2(!row.contains(QStringLiteral("Error")), qPrintable(row));
    QVERIFY(dataRows(QStringLiteral("data/four2"))[1].contains(QStringLiteral("Error")));
    QVERIFY(!dataRows(QStringLiteral("data/four2"))[3].contains(QStringLiteral("Error")));
    QVERIFY(journalText(QStringLiteral("data/four3")).count(QStringLiteral("\tadresse\t")) == 0);
}

void TestBus::eachControllersPartsHearItsOwnCycles()
{
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    BusCore bus(link, threeControllers, {});
    qint64 nowMs = 1000;
    bus.setClock([&nowMs] { return nowMs; });
    // The bus runs the parts; whoever gave them keeps them.
    std::unique_ptr<RecordingPart> parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i] = std::make_unique<RecordingPart>(i == 1);
        bus.setParts(i, {parts[i].get()});
    }
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    nowMs = 6000;
    bus.runRound({});
    nowMs = 11000;
    bus.runRound({});
    bus.stop();

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(parts[i]->logs.size(), 1);
        QVERIFY(parts[i]->logs.first().startsWith(QStringLiteral("data/four%1/").arg(i + 1)));
        QCOMPARE(parts[i]->cycles, (QList<qint32>{0, 1, 2}));
        // The steady time the round rule reads, for the parts' delays.
        QCOMPARE(parts[i]->steadyMs, (QList<qint64>{1000, 6000, 11000}));
        QCOMPARE(parts[i]->stops, 1);
    }
    // four2's part wrote through four2: its controller took it, and only
    // its part heard the write.
    QCOMPARE(parts[1]->written, (QList<double>{42.0}));
    QVERIFY(parts[0]->written.isEmpty() && parts[2]->written.isEmpty());
    QCOMPARE(server->model(2).targetSetpoint(), 42.0);
    QVERIFY(server->model(1).journal().isEmpty() && server->model(3).journal().isEmpty());
}

QTEST_GUILESS_MAIN(TestBus)
#include "tst_core_bus.moc"
