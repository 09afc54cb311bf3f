// The alarms' part of the session, driven through its hooks as the session
// calls them, with a recorder of what it asked the session to do.
#include "alarms/alarmpart.h"
#include "support/partcycle.h"
#include "support/scratchfiles.h"

#include <QSignalSpy>
#include <QTest>

using namespace alarms;
using namespace partcycle;

namespace {

// Records every action, and answers writes as the controller would.
class RecordedActions : public SessionActions
{
public:
    struct Published
    {
        QString subtopic;
        QByteArray payload;
        bool retain = false;
    };

    // Every write returns this until a test changes it, for mode, setpoint and output alike; a
    // test sets it before the reading whose writes should fail.
    WriteOutcome outcome = WriteOutcome::Done;
    QStringList writes; // "mode manual", "output 0", …
    QStringList events;
    QList<Published> published;

    RequestResult writeMode(OperatingMode mode) override
    {
        writes << (mode == OperatingMode::Manual ? QStringLiteral("mode manual")
                                                 : QStringLiteral("mode auto"));
        return {RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, outcome};
    }
    RequestResult writeSetpoint(double value) override
    {
        writes << QStringLiteral("setpoint %1").arg(value);
        return {RequestKind::Setpoint, value, outcome};
    }
    RequestResult writeOutput(double value) override
    {
        // arg() prints a double in its short form, so 0.0 gives "output 0" and not "output 0.0",
        // which the comparisons below depend on.
        writes << QStringLiteral("output %1").arg(value);
        return {RequestKind::Output, value, outcome};
    }
    void event(const QString &kind, const QString &text) override
    {
        // On a mismatch QCOMPARE marks the test failed but returns from this function only: the
        // text is then not recorded and the test goes on, so later checks on events may fail as a
        // consequence.
        QCOMPARE(kind, QStringLiteral("alarme"));
        events << text;
    }
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override
    {
        published << Published{subtopic, payload, retain};
    }

    // The last retained message on alarm/<key>.
    QByteArray retained(const QString &key) const
    {
        // Searched from the end because a retained message replaces the one before it on its
        // topic: only the newest counts.
        for (qsizetype index = published.size() - 1; index >= 0; --index)
            if (published[index].subtopic == QStringLiteral("alarm/") + key) {
                // This text and the "none" below are not empty, so a comparison with QByteArray()
                // passes only if an empty message was really published with the retain flag.
                if (!published[index].retain)
                    return "not retained";
                return published[index].payload;
            }
        return "none";
    }
    // Leaves the outcome as it is. Tests call it after the start or between two phases, so that
    // the next comparison covers only what came since.
    void forget()
    {
        writes.clear();
        events.clear();
        published.clear();
    }
};

// Only High is on: above 450 °C for 10 s raises it, and it clears below 450 - 2 = 448 °C.
AlarmConfig highWithSafety(bool safety)
{
    AlarmConfig config;
    config[Kind::High] = {true, 450, 2, 10, 60, safety};
    return config;
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows for
// the test of the same name. Each test builds its own part and recorder, so none depends on what
// another left.
class TestAlarmPart : public QObject
{
    Q_OBJECT

private slots:
    void safeReactionOncePerActivation();
    void acknowledgmentSaysWho_data();
    void acknowledgmentSaysWho();
    void noSafeReactionUnlessAsked();
    void refusedWriteRaisesItsAlarmAndIsTriedAgain();
    void acknowledgingTheRefusalEndsTheTries();
    void noReadingReactsOnceTheLinkIsBack();
    void acknowledgmentIsToldAtOnce();
    void startPublishesEveryAlarm();
    void settingsReadAgainAtEachStart();
    void delaysRunOnTheSteadyClock_data();
    void delaysRunOnTheSteadyClock();
    void cleanStopTellsTheBroker();
};

void TestAlarmPart::safeReactionOncePerActivation()
{
    AlarmPart part(highWithSafety(true));
    // Connected before the start, so the count of one further down also shows that the start
    // itself reports no change.
    QSignalSpy changes(&part, &AlarmPart::alarmChanged);
    QSignalSpy done(&part, &AlarmPart::safeReactionDone);
    RecordedActions actions;
    part.acquisitionStarted(origin, QStringLiteral("log.txt"), actions);
    actions.forget();

    // 440 is under the limit, so the delay counts from the 460 at 5 s. At 10 s only 5 s have
    // passed; at 15 s the full 10 have, and that one call raises the alarm and writes.
    part.afterReading(at(0), readingOf(440), actions);
    part.afterReading(at(5), readingOf(460), actions);
    part.afterReading(at(10), readingOf(470), actions);
    QVERIFY(actions.writes.isEmpty()); // the delay is not out yet
    part.afterReading(at(15), readingOf(480), actions);
    QCOMPARE(actions.writes,
             (QStringList{QStringLiteral("mode manual"), QStringLiteral("output 0")}));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0][1].toString(), QStringLiteral("Mise en sécurité : chauffage coupé à 02:13"));
    QVERIFY(part.safeReactionTaken());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<AlarmStatus>().state, State::ActiveUnacknowledged);
    // Compared byte for byte, so the order of the JSON keys counts too. Qt prints a UTC offset in
    // ISO text only for a time that carries one, hence the conversion before toString().
    QCOMPARE(actions.retained(QStringLiteral("haute")),
             QByteArray("{\"state\":\"active_unacknowledged\",\"value\":480,\"valeur\":480,"
                        "\"valeur_actuelle\":480,\"threshold\":450,\"since\":\"")
                     + origin.addSecs(15)
                               .toOffsetFromUtc(origin.offsetFromUtc())
                               .toString(Qt::ISODate)
                               .toLatin1()
                     + "\",\"priorite\":\"basse\",\"mise_de_cote\":null,\"session\":\"en cours\","
                       "\"nom\":\"Température haute\"}");
    QCOMPARE(actions.events.size(), 2);
    QVERIFY2(actions.events[0].startsWith(
                     QStringLiteral("Alarme « Température haute » active, non acquittée : "
                                    "480 °C, seuil 450 °C")),
             qPrintable(actions.events[0]));
    QVERIFY2(actions.events[1].contains(QStringLiteral("mode Manuel et sortie 0 %")),
             qPrintable(actions.events[1]));

    // The operator puts the power back by hand: nothing undoes it while the
    // alarm lasts.
    actions.forget();
    // 449 is back under 450 but not under 448, so the alarm still lasts and this is the same
    // activation.
    part.afterReading(at(20), readingOf(490), actions);
    part.afterReading(at(25), readingOf(449), actions);
    QVERIFY(actions.writes.isEmpty());

    // Cleared, then risen again: a new activation, a new reaction.
    part.afterReading(at(30), readingOf(440), actions);
    // 440 is below 448 and nobody acknowledged, so the alarm is returned, not normal. The rise at
    // 35 s has to wait out its delay again and rings at 45 s.
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ReturnedUnacknowledged);
    part.afterReading(at(35), readingOf(460), actions);
    part.afterReading(at(45), readingOf(460), actions);
    QCOMPARE(actions.writes,
             (QStringList{QStringLiteral("mode manual"), QStringLiteral("output 0")}));
    QCOMPARE(done.size(), 2);
}

void TestAlarmPart::noSafeReactionUnlessAsked()
{
    AlarmPart part(highWithSafety(false));
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(460), actions);
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ActiveUnacknowledged);
    QVERIFY(actions.writes.isEmpty());
    QVERIFY(!part.safeReactionTaken());
    // No safe reaction anywhere: its refusal has no message to keep.
    QCOMPARE(actions.retained(QStringLiteral("securite_refusee")), QByteArray());
}

// A refused reaction must raise an alarm of its own, be tried again at the next reading, and stop
// once it has gone through.
void TestAlarmPart::refusedWriteRaisesItsAlarmAndIsTriedAgain()
{
    AlarmPart part(highWithSafety(true));
    QSignalSpy done(&part, &AlarmPart::safeReactionDone);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    actions.outcome = WriteOutcome::Rejected;
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(460), actions);
    // The mode was refused: no power is written in a mode not taken.
    QCOMPARE(actions.writes, QStringList{QStringLiteral("mode manual")});
    // Raised within the same afterReading() call as the refusal, with no delay of its own.
    QCOMPARE(part.evaluator().status(Kind::SafetyRefused).state, State::ActiveUnacknowledged);
    QVERIFY(actions.retained(QStringLiteral("securite_refusee"))
                    .startsWith("{\"state\":\"active_unacknowledged\""));
    QVERIFY(done.isEmpty());

    // The mode taken, the power refused: the next try writes only the power.
    actions.forget();
    // High has been active since 10 s, so this is no new activation: the next reading alone brings
    // the retry. It starts with the mode again because that is the write that was refused.
    actions.outcome = WriteOutcome::Done;
    part.afterReading(at(15), readingOf(460), actions);
    QCOMPARE(actions.writes,
             (QStringList{QStringLiteral("mode manual"), QStringLiteral("output 0")}));
    QCOMPARE(done.size(), 1);
    QCOMPARE(part.evaluator().status(Kind::SafetyRefused).state, State::ReturnedUnacknowledged);
    actions.forget();
    part.afterReading(at(20), readingOf(460), actions);
    QVERIFY(actions.writes.isEmpty());
}

// Acknowledging the refusal gives up the reaction for this activation, while the temperature alarm
// that asked for it stays as it was.
void TestAlarmPart::acknowledgingTheRefusalEndsTheTries()
{
    AlarmPart part(highWithSafety(true));
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    actions.outcome = WriteOutcome::NoPort;
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(460), actions);
    part.afterReading(at(15), readingOf(460), actions);
    // One try at 10 s and one at 15 s, each stopping at the mode, hence two writes and not four.
    QCOMPARE(actions.writes.size(), 2);

    // The operator saw it and takes over.
    part.acknowledge(int(Kind::SafetyRefused));
    // Normal, not merely acknowledged: an active alarm needs both an acknowledgment and the end of
    // its condition to get there, so acknowledging also ends the refusal itself.
    QCOMPARE(part.evaluator().status(Kind::SafetyRefused).state, State::Normal);
    actions.forget();
    part.afterReading(at(20), readingOf(460), actions);
    QVERIFY(actions.writes.isEmpty());
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ActiveUnacknowledged);
}

void TestAlarmPart::noReadingReactsOnceTheLinkIsBack()
{
    AlarmConfig config;
    config[Kind::NoReading] = {true, 0, 0, 20, 60, true};
    AlarmPart part(config);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    // The valid reading at 0 s starts the count of 20 s: at 10 s the alarm is still quiet, at 20 s
    // it rises.
    part.afterReading(at(0), readingOf(300), actions);
    part.afterReading(at(10, LinkStatus::Lost), Reading::allErrors(), actions);
    part.afterReading(at(20, LinkStatus::Lost), Reading::allErrors(), actions);
    QCOMPARE(part.evaluator().status(Kind::NoReading).state, State::ActiveUnacknowledged);
    part.afterReading(at(30, LinkStatus::ControllerSilent), Reading::allErrors(), actions);
    // Nothing to write to while nobody answers.
    QVERIFY(actions.writes.isEmpty());

    // This reading both clears the alarm and gives the first chance to write. The reaction is
    // still owed although the state is already returned, so it must not depend on the alarm being
    // active at that moment.
    part.afterReading(at(40), readingOf(300), actions);
    QCOMPARE(part.evaluator().status(Kind::NoReading).state, State::ReturnedUnacknowledged);
    QCOMPARE(actions.writes,
             (QStringList{QStringLiteral("mode manual"), QStringLiteral("output 0")}));
    actions.forget();
    part.afterReading(at(45), readingOf(300), actions);
    QVERIFY(actions.writes.isEmpty());
}

void TestAlarmPart::acknowledgmentIsToldAtOnce()
{
    AlarmPart part(highWithSafety(false));
    QSignalSpy changes(&part, &AlarmPart::alarmChanged);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(460), actions);
    part.afterReading(at(15), readingOf(400), actions);
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ReturnedUnacknowledged);
    actions.forget();
    changes.clear();

    // No actions are passed here, yet the recorder must see the event and the message: the part
    // reaches it through what the earlier hooks were given, so that object must still be alive.
    part.acknowledgeAll();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<AlarmStatus>().state, State::Normal);
    QCOMPARE(actions.events,
             QStringList{QStringLiteral("Alarme « Température haute » normale : 400 °C, seuil "
                                        "450 °C")});
    QCOMPARE(actions.retained(QStringLiteral("haute")),
             QByteArray("{\"state\":\"normal\",\"value\":400,\"valeur\":400,"
                        "\"valeur_actuelle\":null,\"threshold\":450,\"since\":null,"
                        "\"priorite\":\"basse\",\"mise_de_cote\":null,\"session\":\"en cours\","
                        "\"nom\":\"Température haute\"}"));
    // Nothing left to acknowledge: nothing told.
    part.acknowledgeAll();
    part.acknowledge(99);
    QCOMPARE(changes.size(), 1);
}

// The four rows cross who acknowledged with when: while still active, which leads to acknowledged,
// or after the fall, which leads to normal.
void TestAlarmPart::acknowledgmentSaysWho_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<bool>("returned"); // acknowledged after it fell back, else while active
    QTest::addColumn<QString>("line");

    const QString active = QStringLiteral("Alarme « Température haute » active, acquittée : "
                                          "460 °C, seuil 450 °C, depuis 02:13:10");
    const QString normal = QStringLiteral("Alarme « Température haute » normale : 400 °C, seuil "
                                          "450 °C");
    const QString window = QStringLiteral("fenêtre de kolvane, utilisateur « marie »");
    QTest::newRow("active, nobody named") << QString() << false << active;
    QTest::newRow("active, from the window")
            << window << false << active + QStringLiteral(" ; acquittement : ") + window;
    QTest::newRow("returned, nobody named") << QString() << true << normal;
    QTest::newRow("returned, from the window")
            << window << true << normal + QStringLiteral(" ; acquittement : ") + window;
}

// The journal's line of an acknowledgment names who gave it; the lines of
// the alarm's own changes never do.
void TestAlarmPart::acknowledgmentSaysWho()
{
    QFETCH(QString, by);
    QFETCH(bool, returned);
    QFETCH(QString, line);

    AlarmConfig config;
    config[Kind::High] = {true, 450, 2, 10, 60, false};
    AlarmPart part(config);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(460), actions);
    if (returned)
        part.afterReading(at(15), readingOf(400), actions);
    // Checked before forget(), while the lines of the rise, and of the fall if there was one, are
    // still recorded.
    for (const QString &event : actions.events)
        QVERIFY2(!event.contains(QStringLiteral("acquittement")), qPrintable(event));
    actions.forget();

    part.acknowledgeAll(by);
    QCOMPARE(actions.events, QStringList{line});
    // Nothing left to acknowledge: no line.
    part.acknowledgeAll(by);
    QCOMPARE(actions.events.size(), 1);
}

void TestAlarmPart::startPublishesEveryAlarm()
{
    AlarmConfig config = highWithSafety(true);
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    AlarmPart part(config);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    part.afterReading(at(0), readingOf(10), actions);
    QCOMPARE(part.evaluator().status(Kind::Low).state, State::ActiveUnacknowledged);
    // Stopping does not acknowledge: Low goes into the next start still unacknowledged, and
    // becomes returned there.
    part.acquisitionStopped(actions);

    // The next acquisition: the old retained states are replaced, those of
    // the alarms off removed, and the unacknowledged one stays, returned.
    actions.forget();
    part.acquisitionStarted(origin.addSecs(3600), {}, actions);
    QVERIFY(actions.events.first().startsWith(
            QStringLiteral("Alarmes surveillées : Température haute 450 °C "
                           "(mise en sécurité), Température basse 15 °C")));
    QVERIFY(actions.retained(QStringLiteral("haute")).startsWith("{\"state\":\"normal\""));
    QVERIFY(actions.retained(QStringLiteral("basse"))
                    .startsWith("{\"state\":\"returned_unacknowledged\""));
    // An empty payload with the retain flag is how MQTT drops a retained message, so a kind that
    // is off leaves no old state behind.
    QCOMPARE(actions.retained(QStringLiteral("ecart")), QByteArray());
    QCOMPARE(actions.retained(QStringLiteral("sans_mesure")), QByteArray());
    // Published because High has a safe reaction that can be refused; with none, the topic is
    // emptied, as noSafeReactionUnlessAsked() checks.
    QVERIFY(actions.retained(QStringLiteral("securite_refusee"))
                    .startsWith("{\"state\":\"normal\""));
    QVERIFY(!part.safeReactionTaken());
}

void TestAlarmPart::settingsReadAgainAtEachStart()
{
    // The settings path is relative, so moving to a temporary directory keeps the test away from
    // any real settings file.
    TemporaryCurrentDir dir;
    dir.enter();
    writeBytes(settingsPath, "[haute]\nseuil = 300\n[basse]\nseuil = froid\n");
    AlarmPart part;
    // Reads the file at once as well, so the limit of 300 is known before the first start.
    part.readSettingsAtEachStart();
    QCOMPARE(part.evaluator().config()[Kind::High].threshold, 300.0);
    // Created after that first read, so it sees only what a start hands on.
    QSignalSpy given(&part, &AlarmPart::configChanged);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    // Read again, the same: nothing new to hand on; the bad line is told.
    QVERIFY(given.isEmpty());
    QCOMPARE(actions.events.size(), 2);
    QVERIFY2(actions.events[0].startsWith(QStringLiteral("config/config_alarmes.ini, ligne 4, "
                                                         "[basse] seuil")),
             qPrintable(actions.events[0]));
    part.afterReading(at(0), readingOf(310), actions);
    part.afterReading(at(10), readingOf(310), actions);
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ActiveUnacknowledged);
    part.acquisitionStopped(actions);

    // Edited by hand between two acquisitions: the next one watches the new limit.
    writeBytes(settingsPath, "[haute]\nseuil = 350\n");
    actions.forget();
    part.acquisitionStarted(origin.addSecs(600), {}, actions);
    QCOMPARE(given.size(), 1);
    QCOMPARE(given[0][0].value<AlarmConfig>()[Kind::High].threshold, 350.0);
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ReturnedUnacknowledged);
    // Under the old limit of 300, these 10 s at 310 would raise the alarm again; under 350 they do
    // not.
    part.afterReading(at(600), readingOf(310), actions);
    part.afterReading(at(610), readingOf(310), actions);
    QCOMPARE(part.evaluator().status(Kind::High).state, State::ReturnedUnacknowledged);
    dir.leave();
}

// The clock is moved both ways for each kind: set back, a delay counted on it would not end within
// the test; set forward, it would end too early.
void TestAlarmPart::delaysRunOnTheSteadyClock_data()
{
    QTest::addColumn<int>("wallJump"); // seconds the wall clock moves at the second reading
    QTest::addColumn<int>("kind");
    QTest::newRow("wall clock set back an hour: high") << -3600 << int(Kind::High);
    QTest::newRow("wall clock set forward an hour: high") << 3600 << int(Kind::High);
    QTest::newRow("wall clock set back: no reading") << -3600 << int(Kind::NoReading);
    QTest::newRow("wall clock set forward: no reading") << 3600 << int(Kind::NoReading);
    QTest::newRow("wall clock set back: deviation suppression") << -3600 << int(Kind::Deviation);
    QTest::newRow("wall clock set forward: deviation suppression") << 7200 << int(Kind::Deviation);
}

void TestAlarmPart::delaysRunOnTheSteadyClock()
{
    QFETCH(int, wallJump);
    QFETCH(int, kind);
    const Kind which = Kind(kind);
    AlarmConfig config;
    config[which] = defaultsOf(which);
    // With no delay, the 60 s during which the deviation is kept from arming are the only wait
    // left to measure.
    config[which].delaySeconds = which == Kind::Deviation ? 0 : 10;
    config[which].suppressionSeconds = 60;
    AlarmPart part(config);
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    // Readings 5 s apart on the steady clock; the wall clock jumps once.
    const auto reading = [&](int steady) {
        Reading r = readingOf(470);
        if (which == Kind::NoReading)
            r.processValue = Value::error();
        if (which == Kind::Deviation)
            r.workingSetpoint = r.targetSetpoint = Value::valid(300);
        // With a jump of -3600, the reading at 5 s is stamped -3595 s, before the first one; with
        // 3600 it is stamped 3605 s. The delay of 10 s must notice neither.
        const int wall = steady >= 5 ? steady + wallJump : steady;
        // The first two fields follow the wall clock; the last is the steady time in milliseconds,
        // which the delays must use.
        CycleContext context{origin.addSecs(wall), wall, steady / 5, LinkStatus::Connected,
                             qint64(steady) * 1000};
        part.afterReading(context, r, actions);
        return isActive(part.evaluator().status(which).state);
    };
    if (which == Kind::Deviation) {
        // Never in the band since the start: kept from arming 60 s.
        for (int steady = 0; steady < 60; steady += 5)
            QVERIFY2(!reading(steady), qPrintable(QString::number(steady)));
        QVERIFY(reading(60));
        return;
    }
    const int delay = 10;
    int steady = 0;
    for (; steady < delay; steady += 5)
        QVERIFY2(!reading(steady), qPrintable(QString::number(steady)));
    // The rise follows steady time but its line carries the wall time: after a jump of -3600, the
    // reading at 10 s is told as 01:13:10.
    QVERIFY(reading(steady));
    // The journal keeps the wall clock's time.
    QVERIFY2(actions.events.last().contains(
                     origin.addSecs(steady + wallJump).toString(QStringLiteral("HH:mm:ss"))),
             qPrintable(actions.events.last()));
}

// A stop does not touch the alarm's state: the retained message is published again with the
// session marked stopped, so a subscriber that connects later can tell an old state from a live
// one.
void TestAlarmPart::cleanStopTellsTheBroker()
{
    AlarmPart part(highWithSafety(true));
    RecordedActions actions;
    part.acquisitionStarted(origin, {}, actions);
    part.afterReading(at(0), readingOf(460), actions);
    part.afterReading(at(10), readingOf(470), actions);
    QVERIFY(actions.retained(QStringLiteral("haute")).contains("\"session\":\"en cours\""));
    part.acquisitionStopped(actions);
    const QByteArray last = actions.retained(QStringLiteral("haute"));
    QVERIFY2(last.contains("\"state\":\"active_unacknowledged\""), last.constData());
    QVERIFY2(last.contains("\"session\":\"arrêtée\""), last.constData());
}

// Runs the tests under a QCoreApplication, without any GUI. The class is declared in this source
// file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestAlarmPart)
#include "tst_core_alarmpart.moc"
