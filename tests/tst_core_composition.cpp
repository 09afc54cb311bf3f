/*
 * Checks how session parts are put together from a description: which ones are created, in what
 * order, and with which paths and names. Two tests build the parts through composeInto, which
 * hands each one to a callback that takes ownership, and look at them directly. A third drives
 * them by hand through whole cycles, beforeWrites on every part and then afterReading on every
 * part, with a fake that accepts the writes. The last way in is compose on a real session, whose
 * handles pass commands to the session's thread and go dead with it.
 */
#include "alarms/alarmpart.h"
#include "composition/sessionparts.h"
#include "notify/notifypart.h"
#include "program/program.h"
#include "program/programpart.h"
#include "record/runrecordpart.h"
#include "record/sealpart.h"
#include "session/acquisitionsession.h"
#include "support/partcycle.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using alarms::AlarmConfig;
using alarms::Kind;

namespace {

// Stands in for the controller: every write succeeds at once, and modes and setpoints are kept in
// order so a test can see what the parts asked for. Nothing written here feeds back into the
// readings.
class AcceptingActions : public SessionActions
{
public:
    RequestResult writeMode(OperatingMode mode) override
    {
        modes.append(mode);
        // The result carries the mode as a number: 2 for Manual, 1 for any other.
        return {RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, WriteOutcome::Done};
    }
    RequestResult writeSetpoint(double value) override
    {
        setpoints.append(value);
        return {RequestKind::Setpoint, value, WriteOutcome::Done};
    }
    RequestResult writeOutput(double value) override
    {
        // Accepted but not recorded: the tests look only at modes and setpoints.
        return {RequestKind::Output, value, WriteOutcome::Done};
    }
    void event(const QString &, const QString &text) override { events << text; }
    void publish(const QString &, const QByteArray &, bool) override { }

    QList<OperatingMode> modes;
    QList<double> setpoints;
    QStringList events;
};

// A complete, valid reading in which working and target setpoints agree. The mode is Automatic in
// every reading, even after a part has written Manual.
Reading furnaceAt(double pv, double setpoint)
{
    Reading reading;
    reading.processValue = Value::valid(pv);
    reading.workingSetpoint = Value::valid(setpoint);
    reading.targetSetpoint = Value::valid(setpoint);
    reading.workingOutput = Value::valid(50);
    reading.mode = ModeValue::valid(OperatingMode::Automatic);
    return reading;
}

// The last segment also goes to manual. A Manual write therefore points to the alarm only while
// the ramp is still running, which the state "suspendu" checked afterwards confirms.
const QByteArray slowRamp = R"({"format": 1, "nom": "Rampe",
  "segments": [{"type": "rampe", "cible": 440, "vitesse": 60},
               {"type": "fin", "action": "manuel", "puissance": 0}]})";

// Turns a part into a short word so that an order can be compared as a list of strings. An
// unlisted type gives "?", which makes the comparison fail visibly instead of being dropped.
QString typeOf(const SessionPart *part)
{
    if (qobject_cast<const SealPart *>(part))
        return QStringLiteral("sceau");
    if (qobject_cast<const AlarmPart *>(part))
        return QStringLiteral("alarmes");
    if (qobject_cast<const NotifyPart *>(part))
        return QStringLiteral("notifications");
    if (qobject_cast<const ProgramPart *>(part))
        return QStringLiteral("programme");
    if (qobject_cast<const RunRecordPart *>(part))
        return QStringLiteral("enregistrement");
    return QStringLiteral("?");
}

} // namespace

class CompositionTest : public QObject
{
    Q_OBJECT
private slots:
    void partsInTheirCycleOrder_data();
    void partsInTheirCycleOrder();
    void aCutHeatingSuspendsTheProgram();
    void handleCommandsRunOnTheSessionsThread();
    void aBusControllersDescription_data();
    void aBusControllersDescription();
};

// The first three parts are the same in both rows. The program adds its own part and the run
// record after them, so alarms come before the program in each phase of a cycle.
void CompositionTest::partsInTheirCycleOrder_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QStringList>("order");
    // The window, and the logger running a program.
    QTest::newRow("with a program")
            << true
            << QStringList{"sceau", "alarmes", "notifications", "programme", "enregistrement"};
    // The logger without one.
    QTest::newRow("without a program") << false << QStringList{"sceau", "alarmes", "notifications"};
}

void CompositionTest::partsInTheirCycleOrder()
{
    QFETCH(bool, program);
    QFETCH(QStringList, order);
    // Declared before the parts so that it is destroyed after them: the folder is removed only
    // once the parts that were given paths in it are gone.
    QTemporaryDir dir;
    sessionparts::Description description;
    // Clears the optional path, so the description names no alarm settings file and the test does
    // not depend on one in the working folder.
    description.alarmSettingsPath.reset();
    description.notifySettingsPath.reset();
    description.program = program;
    description.programSavedPath = dir.filePath(QStringLiteral("programme.json"));
    description.runsFolder = dir.filePath(QStringLiteral("runs"));
    std::vector<std::unique_ptr<SessionPart>> parts;
    ProgramPart *programPart = nullptr;
    RunRecordPart *recordPart = nullptr;
    // The callback receives a raw pointer and the vector becomes its owner. The two pointers
    // filled in at the end only observe, and must not be used once the vector is gone.
    sessionparts::composeInto(
            description, [&](SessionPart *part) { parts.emplace_back(part); }, nullptr,
            &programPart, &recordPart);
    QStringList types;
    for (const auto &part : parts)
        types << typeOf(part.get());
    QCOMPARE(types, order);
    // Without a program both pointers must stay null, which is how a caller can tell that these
    // parts do not exist.
    QCOMPARE(programPart != nullptr, program);
    QCOMPARE(recordPart != nullptr, program);
}

// The parts run as the session runs them, in their order, on one thread:
// the furnace runs away during a program's ramp, the high alarm cuts the
// heating and the program, suspended before the next cycle's writes,
// writes no more setpoints.
void CompositionTest::aCutHeatingSuspendsTheProgram()
{
    QTemporaryDir dir;
    sessionparts::Description description;
    description.alarmSettingsPath.reset();
    description.notifySettingsPath.reset();
    // The 450 lies between the two temperatures played below: 400 stays under it and 470 goes
    // over.
    description.alarmConfig[Kind::High] = {true, 450, 2, 0, 60, true, alarms::Priority::High};
    description.programSavedPath = dir.filePath(QStringLiteral("programme.json"));
    description.runsFolder = dir.filePath(QStringLiteral("runs"));
    std::vector<std::unique_ptr<SessionPart>> parts;
    ProgramPart *programPart = nullptr;
    sessionparts::composeInto(
            description, [&](SessionPart *part) { parts.emplace_back(part); }, nullptr,
            &programPart, nullptr);
    QVERIFY(programPart);
    QString state;
    // Sender and receiver live on this thread, so the slot runs inside the emitting call and state
    // is up to date as soon as cycle returns.
    connect(programPart, &ProgramPart::statusChanged, this,
            [&](const program::RunStatus &status) { state = status.state; });

    AcceptingActions actions;
    const QDateTime origin = QDateTime::currentDateTime();
    // Each part is told of the start before its first cycle, with the same origin the cycle times
    // are built from.
    for (const auto &part : parts)
        part->acquisitionStarted(origin, dir.filePath(QStringLiteral("log.txt")), actions);
    // Plays cycle n, 5 s after the one before. The date, the elapsed seconds and the millisecond
    // clock all derive from n and agree: cycle 3 is origin + 15 s, 15 and 15000.
    const auto cycle = [&](qint32 n, double pv) {
        const CycleContext context{origin.addSecs(n * 5), n * 5, n, LinkStatus::Connected,
                                   qint64(n) * 5000};
        PendingRequests requests;
        // Cycle 0 skips this phase because no reading has been taken yet. Later, each part acts
        // here on what it learned from the previous cycle's reading.
        if (n > 0)
            for (const auto &part : parts)
                part->beforeWrites(context, requests, actions);
        const Reading reading = furnaceAt(pv, 400);
        for (const auto &part : parts)
            part->afterReading(context, reading, actions);
    };
    // One reading comes before the start, so the parts already know the furnace is at 400 when the
    // program is launched.
    cycle(0, 400);
    const program::ParseResult loaded = program::parse(slowRamp);
    // The program is optional in the result: this check must precede the dereference below, and it
    // shows the parser's own error.
    QVERIFY2(loaded.program, qPrintable(loaded.error));
    programPart->startProgram(*loaded.program, QStringLiteral("rampe.json"));
    cycle(1, 400);
    cycle(2, 400);
    QCOMPARE(state, QStringLiteral("en cours"));

    // The ramp writes its setpoints as it goes.
    QVERIFY(actions.setpoints.size() >= 2);

    // The writes of this cycle come before its reading, so the parts learn of 470 only in
    // afterReading. The Manual write must follow in that same phase, without waiting for cycle 4.
    cycle(3, 470);
    QVERIFY2(actions.modes.contains(OperatingMode::Manual), qPrintable(actions.events.join('\n')));
    // Counted after cycle 3, whose own beforeWrites could still move the ramp. From here on the
    // number must not change.
    const qsizetype setpoints = actions.setpoints.size();
    cycle(4, 470);
    QCOMPARE(state, QStringLiteral("suspendu"));
    // A second cycle at 470 shows that the suspension lasts and did not just hold back one write.
    cycle(5, 470);
    QCOMPARE(actions.setpoints.size(), setpoints);
}

void CompositionTest::handleCommandsRunOnTheSessionsThread()
{
    QTemporaryDir dir;
    sessionparts::Description description;
    description.alarmSettingsPath.reset();
    description.notifySettingsPath.reset();
    description.programSavedPath = dir.filePath(QStringLiteral("programme.json"));
    description.runsFolder = dir.filePath(QStringLiteral("runs"));
    sessionparts::Parts parts;
    std::atomic<QThread *> ranOn = nullptr; // written on the session's thread, read after
    {
        AcquisitionSession session;
        // The handles are declared outside this block so that they outlive the session, which is
        // the case tested after it.
        parts = sessionparts::compose(session, description);
        QVERIFY(parts.alarms);
        QVERIFY(parts.program);
        QVERIFY(parts.record);
        parts.program.command([&ranOn](ProgramPart &) { ranOn = QThread::currentThread(); });
        // The command runs on another thread, so its effect is awaited, not read straight after
        // the call. Only then does comparing the two threads mean anything.
        QTRY_VERIFY(ranOn.load() != nullptr);
        QVERIFY(ranOn.load() != QThread::currentThread());
    }
    // The session is gone with its parts: the handles do nothing.
    QVERIFY(!parts.program);
    bool ran = false;
    parts.program.command([&ran](ProgramPart &) { ran = true; });
    // Listening through a dead handle must return a false value and connect nothing.
    QVERIFY(!parts.alarms.listen(&AlarmPart::alarmChanged, this, [] {}));
    // Gives a command wrongly queued on this thread the chance to run, without which the check of
    // ran below would prove little.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

// The name is added in brackets only when the caption differs from it, so that "four2" does not
// become "four2 (four2)".
void CompositionTest::aBusControllersDescription_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("furnace");
    QTest::newRow("a caption") << "four1"
                               << "Four de trempe"
                               << "Four de trempe (four1)";
    QTest::newRow("no caption: its name") << "four2"
                                          << "four2"
                                          << "four2";
}

// Follows one controller's description from its paths to the texts that leave the notifier. Alarm
// settings, saved program and runs get a folder named after the controller, while the alarm
// fallback and the notification settings stay common to the bus.
void CompositionTest::aBusControllersDescription()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, furnace);
    sessionparts::Description base;
    base.notifySettingsPath = QStringLiteral("nulle-part/config_notifications.ini");
    const sessionparts::Description own = sessionparts::forController({name, 1, caption}, base);
    QCOMPARE(*own.alarmSettingsPath, QStringLiteral("config/%1/config_alarmes.ini").arg(name));
    QCOMPARE(own.alarmSettingsFallback, QStringLiteral("config/config_alarmes.ini"));
    QCOMPARE(own.programSavedPath, QStringLiteral("data/%1/programme_en_cours.json").arg(name));
    QCOMPARE(own.runsFolder, QStringLiteral("data/%1/runs").arg(name));
    QCOMPARE(own.furnaceName, furnace);
    // The common notifications, naming this controller.
    QCOMPARE(*own.notifySettingsPath, *base.notifySettingsPath);
    std::vector<std::unique_ptr<SessionPart>> parts;
    // No program or record pointer is asked for, so the notifier is found among the parts by its
    // type.
    sessionparts::composeInto(
            own, [&parts](SessionPart *part) { parts.emplace_back(part); }, nullptr, nullptr,
            nullptr);
    NotifyPart *notifier = nullptr;
    for (const auto &part : parts)
        if (auto *found = qobject_cast<NotifyPart *>(part.get()))
            notifier = found;
    QVERIFY(notifier);
    partcycle::TakenActions actions;
    notifier->acquisitionStarted(QDateTime::currentDateTime(), {}, actions);
    alarms::AlarmStatus status;
    status.state = alarms::State::ActiveUnacknowledged;
    // The event is parsed back and its "four" field compared, so the check does not depend on how
    // the JSON is laid out or on its other fields.
    const QJsonObject json
            = QJsonDocument::fromJson(notifier->eventJson(status, QStringLiteral("rise"),
                                                          QDateTime::currentDateTime()))
                      .object();
    QCOMPARE(json.value(QStringLiteral("four")).toString(), furnace);
    QVERIFY2(notifier->mailSubject(status, QStringLiteral("rise")).contains(furnace),
             qPrintable(notifier->mailSubject(status, QStringLiteral("rise"))));
    notifier->acquisitionStopped(actions);
}

// Creates a core application without a GUI: the event processing and the waiting above need one,
// and no window is opened.
QTEST_GUILESS_MAIN(CompositionTest)
#include "tst_core_composition.moc"
