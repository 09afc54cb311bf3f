// Several controllers on one line, against the simulator serving three
// addresses on one pseudo-terminal: each controller's log in the format of
// a single controller's, byte for byte; one switched off and back on
// mid-run (its gap rows, the others' rounds untouched, its return by
// itself); a request reaching its own controller only; and a controller
// whose folder is held failing alone.
#include "acquisition/acquisitionengine.h"
#include "acquisition/folderlock.h"
#include "composition/sessionparts.h"
#include "program/program.h"
#include "program/programpart.h"
#include "program/savedrun.h"
#include "record/seal.h"
#include "session/acquisitionsession.h"
#include "support/sessionwait.h"
#include "link/controllerlink.h"
#include "session/buscore.h"
#include "session/sessionpart.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(Fault)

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
    void twoControllersAtOneAddress_data();
    void twoControllersAtOneAddress();
    void eachControllerComposedAsOne_data();
    void eachControllerComposedAsOne();
    void programAndRecordPerController();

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
    // A value missed under load is not a wrong value: say which it was.
    QVERIFY2(four2.reading.targetSetpoint.isValid(), "tSP not read in four2's cycle");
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

void TestBus::twoControllersAtOneAddress_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("named");
    QTest::newRow("a second reply with another value") << Fault::twin(1) << true;
    // One controller sending its reply twice is no second controller.
    QTest::newRow("the same reply twice") << Fault::duplicate(1) << false;
}

void TestBus::twoControllersAtOneAddress()
{
    QFETCH(Fault, fault);
    QFETCH(bool, named);
    auto server = startServer({1, 2, 3});
    ControllerLink link;
    QStringList traces;
    BusCore::Hooks hooks;
    hooks.trace = [&traces](const QString &line) { traces << line; };
    BusCore bus(link, threeControllers, hooks);
    QVERIFY(bus.start(server->slavePath(), std::nullopt));
    // Behind four2's block read, twice: named once. A simulator kept from
    // the processor drops a second reply it could no longer begin within
    // the silence, or sends it late, into four3's request, and a link kept
    // from it sends four3's request into the second reply (the simulator
    // then counts that request early): none is the case asked for, so such
    // rounds are run again.
    int heard = 0;
    bool late = false;
    for (int round = 0; round < 12 && heard < 2; ++round) {
        const ServerCounters before = server->counters();
        server->queueFault(2, fault);
        bus.runRound({});
        const ServerCounters after = server->counters();
        const bool met = after.lateCopies != before.lateCopies
                || after.earlyRequests != before.earlyRequests;
        late = late || met;
        heard += !met && after.droppedCopies == before.droppedCopies;
    }
    QVERIFY2(heard > 0, "the simulator never sent the second reply within the silence");
    bus.runRound({});
    bus.stop();

    const QString text = QStringLiteral("four2 (adresse 2) : deux réponses différentes à une même "
                                        "demande ; deux régulateurs répondent à l'adresse 2");
    QCOMPARE(traces.filter(text).size(), named ? 1 : 0);
    QCOMPARE(journalText(QStringLiteral("data/four2")).count(QStringLiteral("\tadresse\t") + text),
             named ? 1 : 0);
    // The others' logs never saw it (a late one met four3's request).
    if (late)
        return;
    for (const QString &folder : {QStringLiteral("data/four1"), QStringLiteral("data/four3")}) {
        QVERIFY(!journalText(folder).contains(QStringLiteral("\tadresse\t")));
        for (const QString &row : dataRows(folder))
            QVERIFY2(!row.contains(QStringLiteral("Error")), qPrintable(row));
    }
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

namespace {

// Two controllers in a session, each with the parts every front-end
// composes, from its own description.
struct ComposedBus
{
    AcquisitionSession session;
    std::vector<sessionparts::Parts> parts;
    QList<BusCycle> cycles;

    ComposedBus(const QList<BusController> &controllers, const QList<bool> &programs)
    {
        for (int i = 0; i < controllers.size(); ++i) {
            sessionparts::Description description;
            description.notifySettingsPath.reset();
            description.program = programs.value(i);
            parts.push_back(sessionparts::compose(
                    session, sessionparts::forController(controllers[i], description), i));
        }
        QObject::connect(&session, &AcquisitionSession::controllerCycle, &session,
                         [this](const BusCycle &c) { cycles << c; });
    }
    // controller's cycle number cycle, as the views heard it.
    std::optional<BusCycle> cycleOf(int controller, qint32 cycle) const
    {
        for (const BusCycle &c : cycles)
            if (c.index == controller && c.cycle == cycle)
                return c;
        return std::nullopt;
    }
};

const QList<BusController> twoControllers{
        {QStringLiteral("four1"), 1, QStringLiteral("four1")},
        {QStringLiteral("four2"), 2, QStringLiteral("four2")},
};

bool modeWritten(const ControllerModel &model)
{
    for (const ControllerModel::JournalEntry &entry : model.journal())
        if (entry.firstRegister == modbus::registerOf(modbus::Parameter::OperatingMode))
            return true;
    return false;
}

} // namespace

void TestBus::eachControllerComposedAsOne_data()
{
    QTest::addColumn<QByteArray>("common");
    QTest::addColumn<QByteArray>("four1");
    QTest::addColumn<QList<bool>>("cut");

    const QByteArray cutting = "[haute]\nseuil = 10\ndelai = 0\nsecurite = oui\n";
    const QByteArray quiet = "[haute]\nseuil = 1000\ndelai = 0\nsecurite = oui\n";
    QTest::newRow("four1's own file cuts, the common one does not")
            << quiet << cutting << QList<bool>{true, false};
    QTest::newRow("four1's own file keeps it from the common cut")
            << cutting << quiet << QList<bool>{false, true};
    QTest::newRow("the common file for both") << cutting << QByteArray() << QList<bool>{true, true};
}

void TestBus::eachControllerComposedAsOne()
{
    QFETCH(QByteArray, common);
    QFETCH(QByteArray, four1);
    QFETCH(QList<bool>, cut);
    writeBytes("config/config_alarmes.ini", common);
    if (!four1.isEmpty())
        writeBytes("config/four1/config_alarmes.ini", four1);
    auto server = startServer({1, 2});
    {
        ComposedBus bus(twoControllers, {false, false});
        SessionSettings settings;
        settings.portName = server->slavePath();
        settings.controllers = twoControllers;
        bus.session.start(settings);
        QVERIFY(waitForStart(bus.session));
        QVERIFY(runAndWaitForCycle(bus.session, [&bus] { bus.session.runMeasurementCycle(); }));
        bus.session.stop();
        QVERIFY(waitForIdle(bus.session));

        for (int i = 0; i < 2; ++i) {
            const QString folder = QStringLiteral("data/four%1").arg(i + 1);
            const std::optional<BusCycle> start = bus.cycleOf(i, 0);
            QVERIFY(start);
            // The cut is decided on the start's reading: its writes are that
            // cycle's, after its reading, as for a single controller.
            QCOMPARE(start->writes.size(), size_t(cut[i] ? 2 : 0));
            QCOMPARE(start->writesBeforeReading, 0);
            if (cut[i])
                QCOMPARE(start->writes.front().kind, RequestKind::Mode);
            QCOMPARE(modeWritten(server->model(i + 1)), bool(cut[i]));
            QCOMPARE(journalText(folder).contains(QStringLiteral("Mise en sécurité sur")),
                     bool(cut[i]));
            // Its log and its journal sealed, in its own folder.
            const QStringList logs = acquisitionLogs(folder);
            QCOMPARE(logs.size(), 1);
            const QStringList journals = QDir(folder).entryList({QStringLiteral("*_journal.txt")});
            QCOMPARE(journals.size(), 1);
            for (const QString &file : {logs.first(), journals.first()}) {
                const seal::Verdict verdict = seal::verify(folder + QLatin1Char('/') + file);
                QVERIFY2(verdict.status == seal::Verdict::Status::Intact, qPrintable(verdict.text));
            }
        }
    }
}

void TestBus::programAndRecordPerController()
{
    // Both run a program; four2 cuts its heating on its start's reading,
    // which suspends its own program before it writes, and only its own.
    writeBytes("config/config_alarmes.ini", "[haute]\nseuil = 1000\ndelai = 0\n");
    writeBytes("config/four2/config_alarmes.ini",
               "[haute]\nseuil = 10\ndelai = 0\nsecurite = oui\n");
    auto server = startServer({1, 2});
    const program::ParseResult parsed = program::parse(R"({
  "format": 1,
  "nom": "Essai",
  "segments": [
    {"type": "saut", "cible": 150},
    {"type": "palier", "duree": "01:00:00"},
    {"type": "fin", "action": "maintenir"}
  ]
})");
    QVERIFY2(parsed.program, qPrintable(parsed.error));
    {
        ComposedBus bus(twoControllers, {true, true});
        QList<program::RunStatus> statuses[2];
        for (int i = 0; i < 2; ++i) {
            bus.parts[size_t(i)].program.listen(
                    &ProgramPart::statusChanged, &bus.session,
                    [&statuses, i](const program::RunStatus &status) { statuses[i] << status; });
            bus.parts[size_t(i)].program.command([program = *parsed.program](ProgramPart &p) {
                p.startProgram(program, QStringLiteral("essai.json"));
            });
        }
        SessionSettings settings;
        settings.portName = server->slavePath();
        settings.controllers = twoControllers;
        bus.session.start(settings);
        QVERIFY(waitForStart(bus.session));
        for (int k = 0; k < 2; ++k)
            QVERIFY(runAndWaitForCycle(bus.session, [&bus] { bus.session.runMeasurementCycle(); }));
        bus.session.stop();
        QVERIFY(waitForIdle(bus.session));

        QCOMPARE(server->model(1).targetSetpoint(), 150.0);
        QVERIFY(server->model(2).targetSetpoint() != 150.0);
        QVERIFY(!statuses[0].isEmpty() && !statuses[1].isEmpty());
        QCOMPARE(statuses[0].last().state, QStringLiteral("en cours"));
        QCOMPARE(statuses[1].last().state, QStringLiteral("suspendu"));
        // Each one's saved run and run's record are in its own folder.
        const QString saved = QFileInfo(program::savedRunPath).fileName();
        for (const QString &name : {QStringLiteral("four1"), QStringLiteral("four2")}) {
            QVERIFY(QFileInfo::exists(QStringLiteral("data/%1/%2").arg(name, saved)));
            QCOMPARE(QDir(QStringLiteral("data/%1/runs").arg(name))
                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                             .size(),
                     1);
        }
        QVERIFY(!QFileInfo::exists(program::savedRunPath));
        QVERIFY(!QDir(QStringLiteral("data/runs")).exists());
    }
}

QTEST_GUILESS_MAIN(TestBus)
#include "tst_core_bus.moc"
