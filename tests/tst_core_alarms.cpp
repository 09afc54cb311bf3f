// The alarms' core: the state table, the evaluator over sequences of
// readings at given instants, and the settings file.
#include "alarms/alarmevaluator.h"
#include "alarms/alarmsettings.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QTest>

using namespace alarms;

// QTest::addColumn and QFETCH pass values through QVariant, which needs these types known to the
// meta-type system. The macro has to stand at global scope, outside the alarms namespace.
Q_DECLARE_METATYPE(alarms::State)
Q_DECLARE_METATYPE(alarms::Event)
Q_DECLARE_METATYPE(alarms::Kind)
Q_DECLARE_METATYPE(alarms::AlarmSettings)
Q_DECLARE_METATYPE(alarms::Direction)

namespace {

// Fixed, so that the times in the expected texts can be written out: 60 s later is 02:01:00.
const QDateTime origin(QDate(2026, 12, 31), QTime(2, 0));

// Gives each state one letter so that a whole run can be compared as one string, such as "NNNU".
char letterOf(State state)
{
    switch (state) {
    case State::Normal:
        return 'N';
    case State::ActiveUnacknowledged:
        return 'U';
    case State::ActiveAcknowledged:
        return 'A';
    case State::ReturnedUnacknowledged:
        return 'R';
    }
    // Reached only with a value outside the enumeration. Having no default above lets a compiler
    // point out a state added later.
    return '?';
}

Value valueFrom(const QString &text)
{
    return text == QLatin1String("E") ? Value::error() : Value::valid(text.toDouble());
}

// "t=pv" or "t=pv/wsp/tsp/A" (A automatic, M manual); "E" is an "Error"
// value. A reading without setpoints holds 100 °C in "Automatique".
Reading readingFrom(const QString &values)
{
    // Fields can be left out from the right only, as each is found by its position: "200" alone
    // gets both setpoints at 100 and the automatic mode.
    const QStringList parts = values.split(QLatin1Char('/'));
    Reading reading;
    reading.processValue = valueFrom(parts[0]);
    reading.workingSetpoint = parts.size() > 1 ? valueFrom(parts[1]) : Value::valid(100);
    reading.targetSetpoint = parts.size() > 2 ? valueFrom(parts[2]) : Value::valid(100);
    reading.targetOutput = Value::valid(50);
    reading.workingOutput = Value::valid(50);
    // Only a fourth field of exactly M gives Manual; any other letter counts as Automatic.
    reading.mode = parts.size() > 3 && parts[3] == QLatin1String("M")
            ? ModeValue::valid(OperatingMode::Manual)
            : ModeValue::valid(OperatingMode::Automatic);
    return reading;
}

// One alarm on, every other off.
AlarmConfig onlyAlarm(Kind kind, double threshold, double hysteresis, int delay, int window = 60)
{
    AlarmConfig config;
    // The braces follow the order enabled, threshold, hysteresis, delay, window, safe reaction.
    // The members after these, such as the priority, the direction and the longest suppression,
    // keep their defaults.
    config[kind] = {true, threshold, hysteresis, delay, window, false};
    return config;
}

} // namespace

// The first group of slots covers the state table and the evaluator, which need no file; the
// second covers the settings file, partly on disk in a temporary directory.
class TestAlarms : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void sequences_data();
    void sequences();
    void aFallSaysSo();
    void statusOfAChange();
    void restartKeepsTheUnacknowledged();
    void safetyRefusedFollowsItsCondition();
    void newSettings();

    void parseFile_data();
    void parseFile();
    void writtenFileReadsBack();
    void loadRefusesWhatIsNoSettingsFile();
    void saveChecksAndKeepsTheOldFile();
    void thresholdsWithinSetpointLimits_data();
    void thresholdsWithinSetpointLimits();
    void defaultThresholdWithinSetpointLimits();
};

// Four states times three events give these twelve rows, so a new state or event needs rows of its
// own here.
void TestAlarms::transitions_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("to");
    using S = State;
    using E = Event;
    QTest::newRow("normal, rise") << S::Normal << E::Rise << S::ActiveUnacknowledged;
    QTest::newRow("normal, clear") << S::Normal << E::Clear << S::Normal;
    QTest::newRow("normal, acknowledge") << S::Normal << E::Acknowledge << S::Normal;
    QTest::newRow("unacknowledged, rise")
            << S::ActiveUnacknowledged << E::Rise << S::ActiveUnacknowledged;
    // Going back to normal takes both the end of the condition and an acknowledgment, in either
    // order: clear first passes through returned, acknowledge first passes through acknowledged.
    QTest::newRow("unacknowledged, clear: returned")
            << S::ActiveUnacknowledged << E::Clear << S::ReturnedUnacknowledged;
    QTest::newRow("unacknowledged, acknowledge")
            << S::ActiveUnacknowledged << E::Acknowledge << S::ActiveAcknowledged;
    // A rise while acknowledged keeps the acknowledgment, whereas a rise after a return is a new
    // activation that must be acknowledged again.
    QTest::newRow("acknowledged, rise")
            << S::ActiveAcknowledged << E::Rise << S::ActiveAcknowledged;
    QTest::newRow("acknowledged, clear: normal") << S::ActiveAcknowledged << E::Clear << S::Normal;
    QTest::newRow("acknowledged, acknowledge")
            << S::ActiveAcknowledged << E::Acknowledge << S::ActiveAcknowledged;
    QTest::newRow("returned, rise again")
            << S::ReturnedUnacknowledged << E::Rise << S::ActiveUnacknowledged;
    QTest::newRow("returned, clear: stays")
            << S::ReturnedUnacknowledged << E::Clear << S::ReturnedUnacknowledged;
    QTest::newRow("returned, acknowledge: normal")
            << S::ReturnedUnacknowledged << E::Acknowledge << S::Normal;
}

void TestAlarms::transitions()
{
    QFETCH(State, from);
    QFETCH(Event, event);
    QFETCH(State, to);
    QCOMPARE(nextState(from, event), to);
}

// Each row is a small script: steps separated by one space, and one letter in states for each
// step, an "ack" included. A script split over several literals needs exactly one space at each
// join.
void TestAlarms::sequences_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("window");
    // Steps "seconds=values" (see readingFrom) or "ack"; the state after each.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("states");
    QTest::addColumn<Direction>("direction");

    // Limit 450 and hysteresis 2: a reading must be above 450 to raise the alarm and below 448 to
    // clear it. Only the delay varies between these rows.
    const auto high = [](const char *name, int delay, const char *steps, const char *states) {
        QTest::newRow(name) << Kind::High << 450.0 << 2.0 << delay << 60 << QString(steps)
                            << QString(states) << Direction::Rising;
    };
    // The delay counts from the first reading over the limit, at 5 s: 5 s have passed at 10 s, and
    // all 10 at 15 s.
    high("high rises after its delay", 10, "0=440 5=455 10=455 15=455", "NNNU");
    // The 440 at 5 s cancels the wait begun at 0 s; a new one starts at 10 s and has run for only
    // 5 s at the end.
    high("high: one noisy reading does not ring", 10, "0=455 5=440 10=455 15=455", "NNNN");
    high("high at its threshold exactly", 0, "0=450", "N");
    // 449 and 448 both keep it active; 447.9 is the first value here under 450 - 2.
    high("high clears past its hysteresis only", 0, "0=451 5=449 10=448 15=447.9", "UUUR");
    high("high: Error neither raises nor clears", 0, "0=455 5=E 10=E 15=440", "UUUR");
    // The wait begun at 0 s goes on through the error, so the reading at 10 s completes it.
    high("high: Error does not restart the delay", 10, "0=455 5=E 10=455", "NNU");
    high("acknowledged then cleared: normal", 0, "0=455 ack 5=440", "UAN");
    // More readings under the limit leave it returned; it takes the acknowledgment to bring it to
    // normal.
    high("returned stays until acknowledged", 0, "0=455 5=440 10=440 15=430 ack", "URRRN");
    high("returned rises again unacknowledged", 0, "0=455 5=440 10=455", "URU");
    high("acknowledged stays through a new rise", 0, "0=455 ack 5=460", "UAA");

    QTest::newRow("low rises after its delay")
            << Kind::Low << 15.0 << 2.0 << 5 << 60 << QStringLiteral("0=20 5=10 10=10")
            << QStringLiteral("NNU") << Direction::Rising;
    // The mirror of High: raised below 15 and cleared above 15 + 2, so 17 keeps it active and 17.1
    // clears it.
    QTest::newRow("low clears past its hysteresis only")
            << Kind::Low << 15.0 << 2.0 << 0 << 60 << QStringLiteral("0=10 5=16 10=17 15=17.1")
            << QStringLiteral("UUUR") << Direction::Rising;

    // Limit 10, hysteresis 2, no delay. Once armed, the alarm rises when the reading is more than
    // 10 °C from the setpoint and clears when it is less than 8 °C from it. It arms when a reading
    // comes into the band around the setpoint, or when the longest suppression runs out.
    const auto deviation = [](const char *name, const char *steps, const char *states) {
        QTest::newRow(name) << Kind::Deviation << 10.0 << 2.0 << 0 << 60 << QString(steps)
                            << QString(states) << Direction::Rising;
    };
    // 80 and 50 °C off raise nothing because the band was not reached yet. 95 is only 5 °C off and
    // arms the alarm, so 20 °C off rings afterwards.
    deviation("heating up is not late",
              "0=20/100/100/A 5=50/100/100/A 10=95/100/100/A "
              "15=80/100/100/A",
              "NNNU");
    // The step of 100 °C at 5 s disarms it. 195 is within 10 °C of the new 200 and arms it again,
    // then 180 rings.
    deviation("a new setpoint disarms until the band is reached",
              "0=100/100/100/A 5=100/200/200/A 10=150/200/200/A 15=195/200/200/A "
              "20=180/200/200/A",
              "NNNNU");
    // A program's next segment is no cure for a furnace that is late.
    deviation("a step does not clear an active deviation",
              "0=100/100/100/A 5=85/100/100/A 10=85/300/300/A 15=295/300/300/A", "NUUR");
    // Each write moves the setpoint by only 5 °C, so the alarm stays armed while the reading
    // stands at 100: 5 and 10 °C off are quiet, 15 rings.
    deviation("a ramp's writes do not suppress it",
              "0=100/100/100/A 5=100/105/105/A 10=100/110/110/A 15=100/115/115/A "
              "20=100/120/120/A",
              "NNNUU");
    // A step of 10 is not larger than the limit, so the alarm stays armed. Being 10 °C off is not
    // enough to ring; the 20 °C at the next reading are.
    deviation("a step of the threshold exactly is a ramp's write",
              "0=100/100/100/A 5=100/110/110/A 10=100/120/120/A", "NNU");
    // A step of 10.5 is over the limit and disarms it; otherwise the 10.5 °C off at 5 s would
    // ring.
    deviation("a step larger than the threshold suppresses it",
              "0=100/100/100/A 5=100/110.5/110.5/A 10=100/111/111/A", "NNN");
    // The longest suppression is left at its default, 1800 s. It counts from the step at 5 s and
    // so ends at 1805 s; at 1804 s the alarm is still quiet.
    deviation("the suppression ends at its longest",
              "0=100/100/100/A 5=100/300/300/A 1804=150/300/300/A 1805=150/300/300/A", "NNNU");
    // 295 is in the band at 600 s, which ends the suppression early. Being 20 °C off then rings at
    // 605 s, 1200 s before the longest suppression would have run out.
    deviation("the suppression ends in the band, and holds no longer",
              "0=100/100/100/A 5=100/300/300/A 600=295/300/300/A 605=280/300/300/A", "NNNU");
    // The start counts like a step: with no reading in the band, the 1800 s run from the first
    // reading.
    deviation("never armed at the start, until its longest",
              "0=20/300/300/A 1799=20/300/300/A 1800=20/300/300/A", "NNU");
    deviation("deviation above the setpoint", "0=100/100/100/A 5=111/100/100/A", "NU");
    // 9 °C off keeps it active; 7.9 is under 10 - 2 and clears it.
    deviation("deviation clears past its hysteresis only",
              "0=100/100/100/A 5=111/100/100/A 10=109/100/100/A 15=107.9/100/100/A", "NUUR");
    deviation("not in Manuel", "0=100/100/100/A 5=70/100/100/M", "NN");
    deviation("Manuel clears it", "0=100/100/100/A 5=70/100/100/A 10=70/100/100/M", "NUR");
    // Manual disarms it, so 30 °C off just after the return to Automatic is quiet; 95 arms it
    // again and 80 rings.
    deviation("back to Automatique must find the band again",
              "0=100/100/100/A 5=100/100/100/M 10=70/100/100/A 15=95/100/100/A "
              "20=80/100/100/A",
              "NNNNU");
    // The working setpoint goes 50, 60, 70 towards a target of 200. Only the last reading is far
    // from it, by 30 °C; measured from the target, all three would be off by 140 °C or more.
    deviation("measured from the working setpoint of a ramp",
              "0=50/50/200/A 5=60/60/200/A 10=40/70/200/A", "NNU");
    deviation("an Error setpoint neither raises nor clears",
              "0=100/100/100/A 5=80/100/100/A 10=80/E/100/A 15=100/100/100/A", "NUUR");

    // Limit 20 °C/min, hysteresis 2, window 60 s: the rate over the window must exceed 20 to raise
    // the alarm and drop under 18 to clear it.
    const auto rate = [](const char *name, const char *steps, const char *states) {
        QTest::newRow(name) << Kind::Rate << 20.0 << 2.0 << 0 << 60 << QString(steps)
                            << QString(states) << Direction::Rising;
    };
    // At 30 s the window is not full and nothing rings; at 60 s the rise is 25 °C in a minute.
    rate("rate over its window", "0=100 30=115 60=125", "NNU");
    // 10 °C in the last ten seconds would be 60 °C/min by themselves, but over the whole window
    // they make only 10.
    rate("a burst inside the window is spread over it", "0=100 50=100 60=110", "NNN");
    rate("not measured before a whole window", "0=100 30=130", "NN");
    // The rates are 25, 19 and 17 °C/min: 19 is under the limit but not under 18, so it takes the
    // 17 to clear the alarm.
    rate("rate clears past its hysteresis only", "0=100 60=125 120=144 180=161", "NUUR");
    rate("a fall is no rise", "0=200 60=100", "NN");
    const auto rateWay
            = [](const char *name, Direction direction, const char *steps, const char *states) {
                  QTest::newRow(name) << Kind::Rate << 20.0 << 2.0 << 0 << 60 << QString(steps)
                                      << QString(states) << direction;
              };
    // Falls of 25, 20 and 12 °C/min: the first rings, the second keeps it active and the third,
    // under 18, clears it.
    rateWay("falling: a fall rises", Direction::Falling, "0=200 60=175 120=155 180=143", "NUUR");
    rateWay("falling: a rise is no fall", Direction::Falling, "0=100 60=200", "NN");
    rateWay("both: a rise", Direction::Both, "0=100 60=125", "NU");
    rateWay("both: a fall", Direction::Both, "0=200 60=175", "NU");
    rateWay("both: at the threshold exactly", Direction::Both, "0=200 60=180", "NN");
    rate("Error readings are left out", "0=100 30=E 60=125", "NNU");
    // The rate is over the limit from 60 s on, so the delay of 20 s ends at 80 s.
    QTest::newRow("rate after its delay")
            << Kind::Rate << 20.0 << 2.0 << 20 << 60 << QStringLiteral("0=100 60=125 70=130 80=135")
            << QStringLiteral("NNNU") << Direction::Rising;

    // The delay of 60 s is what counts here. It runs from the last valid reading, or from the
    // first evaluation if none was valid.
    const auto none = [](const char *name, const char *steps, const char *states) {
        QTest::newRow(name) << Kind::NoReading << 0.0 << 0.0 << 60 << 60 << QString(steps)
                            << QString(states) << Direction::Rising;
    };
    none("no reading from the start", "0=E 30=E 60=E", "NNU");
    none("no reading after the last valid one", "0=100 30=E 59=E 60=E", "NNNU");
    none("no reading clears at the first valid one", "0=100 60=E 65=100", "NUR");
    // The valid reading at 55 s moves the end of the wait to 55 + 60 = 115 s, so 114 s is still
    // quiet.
    none("a valid reading starts the count again", "0=100 50=E 55=100 100=E 114=E 115=E", "NNNNNU");
}

void TestAlarms::sequences()
{
    QFETCH(Kind, kind);
    QFETCH(double, threshold);
    QFETCH(double, hysteresis);
    QFETCH(int, delay);
    QFETCH(int, window);
    QFETCH(QString, steps);
    QFETCH(QString, states);
    QFETCH(Direction, direction);

    AlarmConfig config = onlyAlarm(kind, threshold, hysteresis, delay, window);
    // onlyAlarm() leaves the direction at its default, so it is set here, before the evaluator
    // receives the config.
    config[kind].direction = direction;
    AlarmEvaluator evaluator(config);
    QString seen;
    State before = State::Normal;
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        bool moved = false;
        if (step == QLatin1String("ack")) {
            // The result says whether the state moved, so an "ack" step is held to the same check
            // as a reading.
            moved = evaluator.acknowledge(kind);
        } else {
            const qsizetype equals = step.indexOf(QLatin1Char('='));
            const QDateTime when = origin.addSecs(step.left(equals).toInt());
            // The list holds the kinds whose state moved. Since every other alarm is off, it must
            // be empty or hold this kind alone.
            const QList<Kind> changed = evaluator.evaluate(when, readingFrom(step.mid(equals + 1)));
            QVERIFY(changed.isEmpty() || changed == QList<Kind>{kind});
            moved = !changed.isEmpty();
        }
        const State after = evaluator.status(kind).state;
        // A change is reported exactly when the state moved.
        QCOMPARE(moved, after != before);
        before = after;
        seen += QLatin1Char(letterOf(after));
    }
    QCOMPARE(seen, states);
}

// One alarm watches both ways here; its name and the sign of its value follow the way of the
// latest rise.
void TestAlarms::aFallSaysSo()
{
    AlarmConfig config = onlyAlarm(Kind::Rate, 20, 2, 0);
    config[Kind::Rate].direction = Direction::Both;
    AlarmEvaluator evaluator(config);
    evaluator.evaluate(origin, readingFrom(QStringLiteral("200")));
    // 30 °C are lost in the minute: the value is told as -30 while the limit keeps its positive
    // 20.
    evaluator.evaluate(origin.addSecs(60), readingFrom(QStringLiteral("170")));
    QCOMPARE(changeText(evaluator.status(Kind::Rate)),
             QStringLiteral("Alarme « Descente trop rapide » active, non acquittée : -30 °C/min, "
                            "seuil 20 °C/min, depuis 02:01:00"));
    // +1 °C/min ends the first activation. The next minute brings 200 - 171 = 29 °C, which raises
    // the alarm again, now under the other name.
    evaluator.evaluate(origin.addSecs(120), readingFrom(QStringLiteral("171")));
    evaluator.evaluate(origin.addSecs(180), readingFrom(QStringLiteral("200")));
    QVERIFY(changeText(evaluator.status(Kind::Rate))
                    .startsWith(QStringLiteral("Alarme « Montée trop rapide » active")));
}

void TestAlarms::statusOfAChange()
{
    AlarmEvaluator evaluator(onlyAlarm(Kind::High, 450, 2, 10));
    evaluator.evaluate(origin, readingFrom(QStringLiteral("455")));
    // The condition began at 0 s, but the alarm rises here, with the value of this reading and not
    // the 455 that started the wait.
    evaluator.evaluate(origin.addSecs(10), readingFrom(QStringLiteral("482.1")));
    const AlarmStatus risen = evaluator.status(Kind::High);
    // Since the rise, not since the condition began: that is when it rang.
    QCOMPARE(risen.since, origin.addSecs(10));
    QCOMPARE(risen.value, 482.1);
    QCOMPARE(risen.threshold, 450.0);
    QCOMPARE(describe(risen),
             QStringLiteral("Température haute : 482.1 °C, seuil 450 °C, "
                            "depuis 02:00:10"));
    QCOMPARE(changeText(risen),
             QStringLiteral("Alarme « Température haute » active, non acquittée "
                            ": 482.1 °C, seuil 450 °C, depuis 02:00:10"));

    // The fall gets a time of its own and leaves since at the rise, so a text can tell both.
    evaluator.evaluate(origin.addSecs(15), readingFrom(QStringLiteral("440")));
    const AlarmStatus returned = evaluator.status(Kind::High);
    QCOMPARE(returned.state, State::ReturnedUnacknowledged);
    QCOMPARE(returned.since, origin.addSecs(10));
    QCOMPARE(returned.returned, origin.addSecs(15));
    QVERIFY2(describe(returned).endsWith(QStringLiteral("retombée à 02:00:15")),
             qPrintable(describe(returned)));
    // A returned alarm still counts as shown.
    QCOMPARE(evaluator.shownCount(), 1);
}

// Brings one alarm to acknowledged and another to unacknowledged, then restarts to see where each
// one goes.
void TestAlarms::restartKeepsTheUnacknowledged()
{
    AlarmConfig config = onlyAlarm(Kind::High, 450, 2, 0);
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    AlarmEvaluator evaluator(config);
    evaluator.evaluate(origin, readingFrom(QStringLiteral("455")));
    evaluator.acknowledge(Kind::High);
    config[Kind::Low].threshold = 500; // so that 455 is low too
    // New settings do not reset the states: High is still acknowledged after the next reading.
    evaluator.setConfig(config, origin);
    evaluator.evaluate(origin.addSecs(5), readingFrom(QStringLiteral("455")));
    QCOMPARE(evaluator.status(Kind::High).state, State::ActiveAcknowledged);
    QCOMPARE(evaluator.status(Kind::Low).state, State::ActiveUnacknowledged);

    // The restart ends both conditions: the acknowledged alarm goes to normal, the other to
    // returned. Both moved, so both are listed.
    const QList<Kind> changed = evaluator.restart(origin.addSecs(60));
    QCOMPARE(changed, (QList<Kind>{Kind::High, Kind::Low}));
    QCOMPARE(evaluator.status(Kind::High).state, State::Normal);
    QCOMPARE(evaluator.status(Kind::Low).state, State::ReturnedUnacknowledged);
    // What was watched is forgotten: the delay counts again from scratch.
    evaluator.setConfig(onlyAlarm(Kind::High, 450, 2, 10), origin.addSecs(60));
    evaluator.evaluate(origin.addSecs(61), readingFrom(QStringLiteral("455")));
    QCOMPARE(evaluator.status(Kind::High).state, State::Normal);
}

// No reading stands behind this alarm: the caller states the condition, and the result says
// whether the state moved. Stating the same condition twice moves nothing and keeps the first
// time.
void TestAlarms::safetyRefusedFollowsItsCondition()
{
    AlarmEvaluator evaluator;
    QVERIFY(!evaluator.setSafetyRefused(false, origin));
    QVERIFY(evaluator.setSafetyRefused(true, origin));
    QVERIFY(!evaluator.setSafetyRefused(true, origin.addSecs(5)));
    QCOMPARE(evaluator.status(Kind::SafetyRefused).since, origin);
    QVERIFY(evaluator.setSafetyRefused(false, origin.addSecs(10)));
    QCOMPARE(evaluator.status(Kind::SafetyRefused).state, State::ReturnedUnacknowledged);
    QVERIFY(evaluator.acknowledge(Kind::SafetyRefused));
    QCOMPARE(evaluator.status(Kind::SafetyRefused).state, State::Normal);
}

// A new limit does not act by itself: the next reading is the first to be judged by it. Turning
// the alarm off differs, since it clears the alarm at once.
void TestAlarms::newSettings()
{
    AlarmEvaluator evaluator(onlyAlarm(Kind::High, 450, 2, 0));
    evaluator.evaluate(origin, readingFrom(QStringLiteral("455")));
    QCOMPARE(evaluator.status(Kind::High).state, State::ActiveUnacknowledged);

    // A higher limit: still active until a reading says otherwise.
    QVERIFY(evaluator.setConfig(onlyAlarm(Kind::High, 460, 2, 0), origin).isEmpty());
    QCOMPARE(evaluator.status(Kind::High).state, State::ActiveUnacknowledged);
    // With the limit at 460 the alarm clears below 458, and 455 is below that.
    QCOMPARE(evaluator.evaluate(origin.addSecs(5), readingFrom(QStringLiteral("455"))),
             QList<Kind>{Kind::High});
    QCOMPARE(evaluator.status(Kind::High).state, State::ReturnedUnacknowledged);

    evaluator.evaluate(origin.addSecs(10), readingFrom(QStringLiteral("465")));
    QCOMPARE(evaluator.status(Kind::High).state, State::ActiveUnacknowledged);
    // Turned off: it clears, and stays shown until acknowledged.
    QCOMPARE(evaluator.setConfig(AlarmConfig{}, origin.addSecs(15)), QList<Kind>{Kind::High});
    QCOMPARE(evaluator.status(Kind::High).state, State::ReturnedUnacknowledged);
    QVERIFY(evaluator.evaluate(origin.addSecs(20), readingFrom(QStringLiteral("500"))).isEmpty());
}

void TestAlarms::parseFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<AlarmSettings>("expected");
    // Each error must hold every one of its fragments, in order of errors.
    QTest::addColumn<QStringList>("errors");

    // Its values are the defaults written out, apart from securite, so the rows below can compare
    // with defaultsOf().
    const QByteArray example = "[haute]\n"
                               "seuil = 450        ; °C\n"
                               "hysteresis = 2     ; °C\n"
                               "delai = 10         ; s\n"
                               "securite = oui     ; the safe reaction\n"
                               "[basse]\n"
                               "seuil = 15\n"
                               "[ecart]\n"
                               "seuil = 10         ; °C from the working setpoint\n"
                               "[vitesse]\n"
                               "seuil = 20         ; °C/min\n"
                               "fenetre = 60       ; s\n"
                               "[sans_mesure]\n"
                               "delai = 60         ; s\n";
    // Disabled and with a threshold of 0, in which case parseFile() compares nothing but enabled.
    const AlarmSettings off;
    // Starts from the kind's defaults and changes only what the row is about.
    auto with = [](Kind kind, auto change) {
        AlarmSettings settings = defaultsOf(kind);
        change(settings);
        return settings;
    };
    const auto none = QStringList();

    QTest::newRow("example: haute")
            << example << Kind::High << with(Kind::High, [](auto &s) { s.safeReaction = true; })
            << none;
    QTest::newRow("example: basse") << example << Kind::Low << defaultsOf(Kind::Low) << none;
    QTest::newRow("example: vitesse") << example << Kind::Rate << defaultsOf(Kind::Rate) << none;
    QTest::newRow("example: sans_mesure")
            << example << Kind::NoReading << defaultsOf(Kind::NoReading) << none;
    QTest::newRow("a section left out is off")
            << QByteArray("[haute]\n") << Kind::Low << off << none;
    QTest::newRow("a bare section takes the defaults")
            << QByteArray("[ecart]\n") << Kind::Deviation << defaultsOf(Kind::Deviation) << none;
    // An alarm turned off by actif keeps the values read from its section, so the 12 must come
    // back.
    QTest::newRow("actif = non") << QByteArray("[basse]\nseuil = 12\nactif = non\n") << Kind::Low
                                 << with(Kind::Low,
                                         [](auto &s) { s.enabled = false, s.threshold = 12; })
                                 << none;
    // A semicolon ends the value even without a space before it, and the byte order mark must not
    // be taken for text of the first line.
    QTest::newRow("comments, blank lines, CR LF, BOM")
            << QByteArray("\xEF\xBB\xBF; alarmes\r\n# autre\r\n\r\n[haute] ; four\r\n"
                          "seuil=300;°C\r\n")
            << Kind::High << with(Kind::High, [](auto &s) { s.threshold = 300; }) << none;
    // These bytes are not valid UTF-8; read as Latin-1 they are ° and é, and the key must still be
    // recognised. The literal is cut after \xB0 because the C is a hexadecimal digit and would
    // join the escape.
    QTest::newRow("saved by hand in a Windows code page")
            << QByteArray("[haute] ; \xB0"
                          "C\nd\xE9lai = 4\n")
            << Kind::High << with(Kind::High, [](auto &s) { s.delaySeconds = 4; }) << none;
    QTest::newRow("a decimal comma, capitals, an accent")
            << QByteArray("[HAUTE]\nSeuil = 450,5\nDélai = 3\n") << Kind::High
            << with(Kind::High, [](auto &s) { s.threshold = 450.5, s.delaySeconds = 3; }) << none;
    QTest::newRow("priorities by default")
            << QByteArray("[consigne_externe]\n") << Kind::ExternalSetpoint
            << with(Kind::ExternalSetpoint, [](auto &s) { s.safeReaction = false; }) << none;
    QTest::newRow("maintien_depasse, a priority given")
            << QByteArray("[maintien_depasse]\npriorite = haute\ndelai = 5\n") << Kind::HoldExceeded
            << with(Kind::HoldExceeded,
                    [](auto &s) { s.priority = Priority::High, s.delaySeconds = 5; })
            << none;
    // This kind takes securite, whereas maintien_depasse refuses it as an unknown key further
    // down.
    QTest::newRow("consigne_externe with its safe reaction")
            << QByteArray("[consigne_externe]\nsecurite = oui\n") << Kind::ExternalSetpoint
            << with(Kind::ExternalSetpoint, [](auto &s) { s.safeReaction = true; }) << none;
    QTest::newRow("sens descente, accented montée elsewhere")
            << QByteArray("[vitesse]\nsens = descente\npriorite = Moyenne\n") << Kind::Rate
            << with(Kind::Rate,
                    [](auto &s) {
                        s.direction = Direction::Falling, s.priority = Priority::Medium;
                    })
            << none;
    QTest::newRow("suppression_max")
            << QByteArray("[ecart]\nsuppression_max = 0\n") << Kind::Deviation
            << with(Kind::Deviation, [](auto &s) { s.suppressionSeconds = 0; }) << none;

    // Expects the alarm off whatever else its section holds: one bad line is enough.
    const auto bad = [&](const char *name, const char *text, Kind kind, QStringList errors) {
        QTest::newRow(name) << QByteArray(text) << kind << off << errors;
    };
    bad("not a number", "[haute]\nseuil = abc\n", Kind::High,
        {QStringLiteral(
                "alarmes.ini, ligne 2, [haute] seuil : « abc » n'est pas un nombre ; l'alarme "
                "« Température haute » reste désactivée")});
    // No limits are passed to parse(), so the default range of 0 to 500 °C applies.
    bad("out of range", "[basse]\nseuil = 2500\n", Kind::Low,
        {QStringLiteral("[basse] seuil : 2500 n'est pas entre 0 et 500 °C")});
    bad("negative delay", "[haute]\ndelai = -1\n", Kind::High,
        {QStringLiteral(
                "[haute] delai : « -1 » n'est pas un nombre entier de secondes entre 0 et 86400")});
    bad("fractional seconds", "[vitesse]\nfenetre = 1.5\n", Kind::Rate,
        {QStringLiteral("[vitesse] fenetre : « 1.5 » n'est pas un nombre entier de secondes entre "
                        "10 et 3600")});
    // seuil is a known key, but this kind has no threshold: a key in the wrong section is an error
    // and is not passed over.
    bad("a key another kind takes", "[sans_mesure]\nseuil = 3\n", Kind::NoReading,
        {QStringLiteral("[sans_mesure] seuil : clé inconnue pour cette alarme")});
    bad("no safe reaction on low", "[basse]\nsecurite = oui\n", Kind::Low,
        {QStringLiteral("[basse] securite : clé inconnue")});
    bad("a key twice", "[haute]\nseuil = 400\nseuil = 500\n", Kind::High,
        {QStringLiteral("ligne 3, [haute] seuil : clé donnée deux fois")});
    // The repeated section continues the first one: the repetition is reported, and so is the
    // second seuil, although each part alone holds only one.
    bad("a key twice across a repeated section",
        "[haute]\nseuil = 400\n[basse]\n[haute]\n"
        "seuil = 500\n",
        Kind::High,
        {QStringLiteral("ligne 4 : section « [haute] » donnée deux fois (déjà ligne 1)"),
         QStringLiteral("ligne 5, [haute] seuil : clé donnée deux fois")});
    bad("no value", "[haute]\nseuil =\n", Kind::High,
        {QStringLiteral("[haute] seuil : valeur manquante")});
    bad("no equals sign", "[haute]\nseuil 450\n", Kind::High,
        {QStringLiteral("[haute] seuil 450 : « = » et une valeur attendus")});
    bad("neither oui nor non", "[haute]\nsecurite = peut-être\n", Kind::High,
        {QStringLiteral("[haute] securite : « peut-être » n'est ni « oui » ni « non »")});
    // It would clear at less than 2 - 2 = 0 °C from the setpoint, which no distance can be.
    bad("a band that would never clear", "[ecart]\nseuil = 2\nhysteresis = 2\n", Kind::Deviation,
        {QStringLiteral("[ecart] hysteresis : 2 °C n'est pas inférieure au seuil (2 °C)")});
    bad("a bad priority", "[haute]\npriorite = urgente\n", Kind::High,
        {QStringLiteral("[haute] priorite : « urgente » n'est ni « haute », ni « moyenne », ni "
                        "« basse »")});
    bad("a bad direction", "[vitesse]\nsens = haut\n", Kind::Rate,
        {QStringLiteral("[vitesse] sens : « haut » n'est ni « montee », ni « descente », ni "
                        "« les_deux »")});
    bad("sens on another kind", "[haute]\nsens = descente\n", Kind::High,
        {QStringLiteral("[haute] sens : clé inconnue pour cette alarme")});
    bad("a threshold for the program's conditions", "[maintien_depasse]\nseuil = 3\n",
        Kind::HoldExceeded, {QStringLiteral("[maintien_depasse] seuil : clé inconnue")});
    bad("no safe reaction on maintien_depasse", "[maintien_depasse]\nsecurite = oui\n",
        Kind::HoldExceeded, {QStringLiteral("[maintien_depasse] securite : clé inconnue")});
    bad("suppression_max too long", "[ecart]\nsuppression_max = 90000\n", Kind::Deviation,
        {QStringLiteral("[ecart] suppression_max : « 90000 » n'est pas un nombre entier de "
                        "secondes entre 0 et 86400")});
    // The order does not matter: an actif = oui read before the bad line does not keep the alarm
    // on.
    bad("a bad line turns its alarm off even after actif = oui",
        "[haute]\nactif = oui\nseuil = x\n", Kind::High,
        {QStringLiteral("ligne 3, [haute] seuil")});

    QTest::newRow("a bad line leaves the others on")
            << QByteArray("[haute]\nseuil = x\n[basse]\nseuil = 12\n") << Kind::Low
            << with(Kind::Low, [](auto &s) { s.threshold = 12; })
            << QStringList{QStringLiteral("[haute] seuil")};
    // Two lines but one error: the key under the unknown section gets no message of its own.
    QTest::newRow("an unknown section and its keys")
            << QByteArray("[tres_haute]\nseuil = 900\n[haute]\n") << Kind::High
            << defaultsOf(Kind::High)
            << QStringList{QStringLiteral("ligne 1 : section « [tres_haute] » inconnue, ignorée")};
    QTest::newRow("a key outside any section")
            << QByteArray("seuil = 900\n[haute]\n") << Kind::High << defaultsOf(Kind::High)
            << QStringList{QStringLiteral("ligne 1 : « seuil = 900 » hors de toute section")};
}

void TestAlarms::parseFile()
{
    QFETCH(QByteArray, text);
    QFETCH(Kind, kind);
    QFETCH(AlarmSettings, expected);
    QFETCH(QStringList, errors);

    const ReadResult result = parse(text, QStringLiteral("config/config_alarmes.ini"));
    // Checked first, which also keeps the indexing below within the list.
    QCOMPARE(result.errors.size(), errors.size());
    for (qsizetype index = 0; index < errors.size(); ++index) {
        QVERIFY2(
                result.errors[index].startsWith(QStringLiteral("config/config_alarmes.ini, ligne")),
                qPrintable(result.errors[index]));
        QVERIFY2(result.errors[index].contains(errors[index]), qPrintable(result.errors[index]));
    }
    const AlarmSettings &got = result.config[kind];
    QCOMPARE(got.enabled, expected.enabled);
    // An alarm expected off with a threshold of 0 has no values worth comparing; one turned off by
    // actif = non, with its 12, has.
    if (expected.enabled || expected.threshold != 0) {
        QCOMPARE(got.threshold, expected.threshold);
        QCOMPARE(got.hysteresis, expected.hysteresis);
        QCOMPARE(got.delaySeconds, expected.delaySeconds);
        QCOMPARE(got.windowSeconds, expected.windowSeconds);
        QCOMPARE(got.safeReaction, expected.safeReaction);
    }
}

void TestAlarms::writtenFileReadsBack()
{
    AlarmConfig config;
    // 612.5 here and -12 on the next alarm lie outside the default 0 to 500 °C, so the writer and
    // the parser must both be given the wider limits below.
    config[Kind::High] = {true, 612.5, 3.5, 30, 60, true};
    config[Kind::Low] = {false, -12, 0, 0, 60, false}; // off, its values kept
    config[Kind::Deviation] = {true, 7.5, 1, 120, 60, false};
    config[Kind::Rate] = {true, 35, 5, 0, 300, false};
    // This kind has no key for the hysteresis of 2, so it is lost in the file and the loop below
    // expects the default instead.
    config[Kind::NoReading] = {true, 0, 2, 90, 60, true};
    config[Kind::Rate].direction = Direction::Both;
    config[Kind::Rate].priority = Priority::Medium;
    config[Kind::Deviation].suppressionSeconds = 600;
    config[Kind::ExternalSetpoint] = {true, 0, 0, 4, 60, true, Priority::High};
    config[Kind::HoldExceeded] = defaultsOf(Kind::HoldExceeded);
    config[Kind::HoldExceeded].enabled = false;
    // An instrument that takes setpoints up to 1200 °C, and below zero.
    const linesettingsfile::SetpointLimits limits{-50.0, 1200.0};
    const QByteArray text = toText(config, limits);
    const ReadResult read = parse(text, settingsPath, limits);
    QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
    for (Kind kind : configuredKinds) {
        AlarmSettings expected = config[kind];
        // Keys a kind does not take are not written, so they come back as
        // their defaults.
        if (!takesThreshold(kind))
            expected.hysteresis = defaultsOf(kind).hysteresis;
        QCOMPARE(read.config[kind], expected);
    }
    // Pins the text itself: actif, then delai with its unit as a comment, then securite, with
    // nothing in between.
    QVERIFY(text.contains("[sans_mesure]\nactif = oui\ndelai = 90 ; s\nsecurite = oui\n"));
}

void TestAlarms::loadRefusesWhatIsNoSettingsFile()
{
    TemporaryCurrentDir dir;
    dir.enter();
    // No file: every alarm off, nothing to say.
    ReadResult missing = load();
    QVERIFY(missing.errors.isEmpty());
    QCOMPARE(missing.config, AlarmConfig{});

    // Puts a directory where the file should be: the path exists, but holds no settings to read.
    QVERIFY(QDir().mkpath(settingsPath));
    ReadResult directory = load();
    QCOMPARE(directory.errors.size(), 1);
    QVERIFY2(directory.errors[0].contains(
                     QStringLiteral("config/config_alarmes.ini n'est pas un fichier "
                                    "ordinaire ; aucune alarme n'est active")),
             qPrintable(directory.errors[0]));
    QCOMPARE(directory.config, AlarmConfig{});
    // Frees the name for a file; rmdir() removes only the last directory of the path.
    QVERIFY(QDir().rmdir(settingsPath));

    // 71,680 semicolons make one long comment with nothing wrong in it, so only the size can be
    // refused. value(0) gives an empty string when there is no error, and the check then fails
    // without reading past the list.
    writeBytes(settingsPath, QByteArray(70 * 1024, ';'));
    QVERIFY(load().errors.value(0).contains(QStringLiteral("dépasse")));

    writeBytes(settingsPath, "[haute]\nseuil = 480\n");
    const ReadResult good = load();
    QVERIFY(good.errors.isEmpty());
    QCOMPARE(good.config[Kind::High].threshold, 480.0);
    dir.leave();
}

void TestAlarms::saveChecksAndKeepsTheOldFile()
{
    TemporaryCurrentDir dir;
    dir.enter();
    AlarmConfig config;
    // Disabled kinds get their defaults too, since the file keeps their values and load() must
    // give back an equal config.
    for (Kind kind : configuredKinds) {
        config[kind] = defaultsOf(kind);
        config[kind].enabled = kind == Kind::High;
    }
    QString error;
    QVERIFY2(save(config, settingsPath, &error), qPrintable(error));
    // Kept to show at the end that none of the three refused saves touched the file.
    const QByteArray saved = readBytes(settingsPath);
    QCOMPARE(load().config, config);

    AlarmConfig wrong = config;
    wrong[Kind::Deviation] = {true, 5, 5, 0, 60, false};
    QVERIFY(!save(wrong, settingsPath, &error));
    QCOMPARE(error,
             QStringLiteral("Écart à la consigne : l'hystérésis doit être inférieure au seuil"));
    wrong = config;
    wrong[Kind::Low].enabled = true;
    // Low takes no safe reaction, so asking for one is refused and not silently dropped.
    wrong[Kind::Low].safeReaction = true;
    QVERIFY(!save(wrong, settingsPath, &error));
    wrong = config;
    wrong[Kind::Rate] = {true, 20, 2, 0, 5, false};
    QVERIFY(!save(wrong, settingsPath, &error));
    QCOMPARE(error, QStringLiteral("Montée trop rapide : la fenêtre doit être entre 10 et 3600 s"));
    QCOMPARE(readBytes(settingsPath), saved);
    dir.leave();
}

// The temperature thresholds are the instrument's setpoints, read from
// config_liaison.ini: the file, the check and the writer alike.
void TestAlarms::thresholdsWithinSetpointLimits_data()
{
    // Two kinds, two maxima and five thresholds give twenty rows. Both ends of the range are
    // accepted; 0.1 beyond either is not.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("accepted");

    for (Kind kind : {Kind::High, Kind::Low}) {
        const QByteArray key = keyOf(kind).toLatin1();
        for (double maximum : {500.0, 1200.0}) {
            const auto row = [&](const char *what, double threshold, bool accepted) {
                QTest::addRow("%s, 0-%g, %s", key.constData(), maximum, what)
                        << kind << maximum << threshold << accepted;
            };
            row("lowest", 0.0, true);
            row("below", -0.1, false);
            row("highest", maximum, true);
            row("above", maximum + 0.1, false);
            // The same value is refused with a maximum of 500 and accepted with 1200, so a fixed
            // range cannot pass both rows.
            row("850", 850.0, maximum >= 850.0);
        }
    }
}

void TestAlarms::thresholdsWithinSetpointLimits()
{
    QFETCH(Kind, kind);
    QFETCH(double, maximum);
    QFETCH(double, threshold);
    QFETCH(bool, accepted);
    const linesettingsfile::SetpointLimits limits{0.0, maximum};
    // Used in the file and in the expected message, so the two agree; six digits are enough for
    // 1200.1.
    const QString value = QString::number(threshold, 'g', 6);
    const QString range = QStringLiteral("entre 0 et %1 °C").arg(maximum);

    const QByteArray text = QStringLiteral("[%1]\nseuil = %2\n").arg(keyOf(kind), value).toUtf8();
    const ReadResult read = parse(text, QStringLiteral("config_alarmes.ini"), limits);
    QCOMPARE(read.config[kind].enabled, accepted);
    if (accepted) {
        QCOMPARE(read.errors, QStringList());
        QCOMPARE(read.config[kind].threshold, threshold);
    } else {
        QCOMPARE(read.errors.size(), 1);
        QCOMPARE(read.errors.first(),
                 QStringLiteral("config_alarmes.ini, ligne 2, [%1] seuil : %2 n'est pas %3 ; "
                                "l'alarme « %4 » reste désactivée")
                         .arg(keyOf(kind), value, range, nameOf(kind)));
    }

    // What the dialog hands the writer.
    AlarmConfig config;
    // Built without the file, so that check() and save() meet the threshold themselves. A
    // threshold of 0 is accepted with High's hysteresis of 2: the rule that the hysteresis must be
    // smaller does not hold for this kind.
    config[kind] = defaultsOf(kind, limits);
    config[kind].threshold = threshold;
    const QString wrong = check(config, limits);
    QCOMPARE(wrong.isEmpty(), accepted);
    if (!accepted)
        QCOMPARE(wrong, QStringLiteral("%1 : le seuil doit être %2").arg(nameOf(kind), range));
    TemporaryCurrentDir dir;
    dir.enter();
    QString error;
    // save() must agree with check(), and an accepted threshold must come back unchanged through
    // the file.
    QCOMPARE(save(config, settingsPath, &error, limits), accepted);
    if (accepted)
        QCOMPARE(load(settingsPath, limits).config[kind].threshold, threshold);
    QCOMPARE(thresholdRange(kind, limits).maximum, maximum);
}

// A section without seuil takes the default, kept within the instrument's
// setpoints; the other kinds' thresholds are not temperatures.
void TestAlarms::defaultThresholdWithinSetpointLimits()
{
    // Both temperature defaults fall outside this range: 450 comes down to 300 and 15 goes up to
    // 50.
    const linesettingsfile::SetpointLimits narrow{50.0, 300.0};
    const ReadResult read
            = parse("[haute]\n[basse]\n[ecart]\n", QStringLiteral("config_alarmes.ini"), narrow);
    QCOMPARE(read.errors, QStringList());
    QCOMPARE(read.config[Kind::High].threshold, 300.0);
    QCOMPARE(read.config[Kind::Low].threshold, 50.0);
    QCOMPARE(read.config[Kind::Deviation].threshold, 10.0);
    QCOMPARE(check(read.config, narrow), QString());
    // The clamping belongs to the limits passed in: asked without any, the default is still 450.
    QCOMPARE(defaultsOf(Kind::High).threshold, 450.0);
    QCOMPARE(thresholdRange(Kind::Deviation, narrow).maximum, 1000.0);
}

// Creates no application object: the tests call functions directly and need no event loop.
QTEST_APPLESS_MAIN(TestAlarms)
#include "tst_core_alarms.moc"
