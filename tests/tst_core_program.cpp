// Setpoint programs: the executor at chosen instants, the file format and
// its faults, the saved run, and the session's part driven cycle by cycle.
#include "program/executor.h"
#include "program/program.h"
#include "program/programpart.h"
#include "program/savedrun.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace program;

namespace {

// The README's example: heat, hold two hours, cool in three hours, drop, end.
const QByteArray annealing = R"({
  "format": 1,
  "nom": "Recuit 500",
  "maintien": {"ecart": 5, "sens": "bande"},
  "segments": [
    {"type": "rampe", "cible": 500, "vitesse": 5},
    {"type": "palier", "duree": "02:00:00"},
    {"type": "rampe", "cible": 200, "duree": "03:00:00", "maintien": {"ecart": 10, "sens": "dessus"}},
    {"type": "saut", "cible": 150},
    {"type": "fin", "action": "manuel", "puissance": 0}
  ]
})";

// Turns test JSON into a Program or ends the whole run. The data functions and the tests can then
// use the result without checking it, and a typing slip in a test's JSON shows up with the
// parser's own message instead of as a wrong setpoint later.
Program programOf(const QByteArray &json)
{
    const ParseResult parsed = parse(json);
    if (!parsed.program)
        qFatal("test program does not parse: %s", qPrintable(parsed.error));
    return *parsed.program;
}

// One thing done to a run, and what must follow.
struct Step
{
    // Advance is the one operation that uses seconds and processValue. The others change the state
    // at once, so op() leaves the time at zero and the value at NaN.
    enum Op { Advance, Skip, Suspend, Resume, SaveAndReload };
    Op op = Advance;
    double seconds = 0.0;
    double processValue = NAN; // NaN: no value this cycle
    double setpoint = 0.0;
    // Compared with stateText(), so this is the French wording shown to people, accents included;
    // at() and op() decode it from UTF-8.
    QString state;
    // The state counts from 0, so the test adds 1 before comparing. A program without a "fin"
    // segment ends one past its last segment: a lone ramp ends at 2. With a "fin" it ends on that
    // segment's own number.
    int segment = 1; // as people count
};

// A cycle of the given length with one reading. The defaults suit a program still running in its
// first segment, so a row spells out state and segment only where they differ.
Step at(double seconds, double pv, double setpoint, const char *state = "en cours", int segment = 1)
{
    return {Step::Advance, seconds, pv, setpoint, QString::fromUtf8(state), segment};
}

// An operation that takes no time. The setpoint, state and segment given are those expected right
// after it, before any further advance.
Step op(Step::Op op, double setpoint, const char *state, int segment)
{
    return {op, 0.0, NAN, setpoint, QString::fromUtf8(state), segment};
}

} // namespace

// Lets a QList<Step> be a test data column, stored by addColumn and read back by QFETCH. The macro
// has to stand at global scope, outside the unnamed namespace that holds Step.
Q_DECLARE_METATYPE(QList<Step>)

class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each data row of
    // those that have rows, so one row does not start in the directory the row before it used.
    void init();
    void cleanup();

    void executor_data();
    void executor();
    void plannedProfile();

    void parseFaults_data();
    void parseFaults();
    void fileRoundTrip();
    void fileReadIsBounded();
    void setpointLimits();

    void partWritesOnlyWhatMoved();
    void partOperatorRequestSuspends();
    void partLinkLossHolds();
    void partCutWhileHeldStaysSuspended();
    void partEndActionManual();
    void partResumesSavedRun();
    void partFirstCycleWrites_data();
    void partFirstCycleWrites();
    void partSavesBeforeItWrites();
    void partSaveOnFullDisk();
    void partWaitsForFirstReading();
    void partExternalChange_data();
    void partExternalChange();
    void partHoldOverrunReported();
    void partHoldWithoutChatter();
    void partResumeStrategies_data();
    void partResumeStrategies();
    void partResumeRampsFromTheTarget();
    void partWallClockJumpsSpendNothing();

private:
    // One object for the whole class, entered and left again for each row; a test that adds its
    // own files needs no clean-up code as long as it writes them below the current directory.
    TemporaryCurrentDir m_dir;
};

void ProgramTest::init()
{
    m_dir.enter();
}

void ProgramTest::cleanup()
{
    m_dir.leave();
}

void ProgramTest::executor_data()
{
    QTest::addColumn<QByteArray>("json");
    // The process value handed to start(), from which a first ramp sets out.
    QTest::addColumn<double>("startValue");
    QTest::addColumn<QList<Step>>("steps");

    // Puts the segments, and the program-wide holdback if there is one, into a complete JSON
    // document. A null holdback leaves the "maintien" key out altogether, which is not the same as
    // a band of zero.
    const auto program = [](const char *segments, const char *holdback = nullptr) {
        QByteArray json = R"({"format": 1, "nom": "p", )";
        if (holdback)
            json += QByteArray(R"("maintien": )") + holdback + ", ";
        return json + R"("segments": [)" + segments + "]}";
    };

    // 80 °C at 5 °C/min take 960 s. The steps add up to 959 s, where the setpoint is 20 + 5 × 959
    // / 60 = 99.9166667, and the last second ends the ramp exactly on its target. The first step,
    // of 0 s, must leave the start value alone.
    QTest::newRow("ramp at a rate, up, from the process value")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 5})") << 20.0
            << QList<Step>{at(0, 20, 20), at(60, 20, 25), at(540, 60, 70), at(359, 95, 99.9166667),
                           at(1, 99, 100, "terminé", 2)};
    // The rate is written as a positive number in both directions; the target lying below the
    // start makes the ramp fall. 60 °C at 2 °C/min is 1800 s, the sum of the two steps.
    QTest::newRow("ramp at a rate, down")
            << program(R"({"type": "rampe", "cible": 40, "vitesse": 2})") << 100.0
            << QList<Step>{at(600, 80, 80), at(1200, 40, 40, "terminé", 2)};
    // The rate comes from the start value and the duration: 100 °C in 600 s is a sixth of a degree
    // per second, so one second before the end the setpoint still stands 0.1666667 above 200.
    QTest::newRow("ramp in a time, down")
            << program(R"({"type": "rampe", "cible": 200, "duree": "00:10:00"})") << 300.0
            << QList<Step>{at(300, 250, 250), at(299, 200, 200.1666667),
                           at(1, 200, 200, "terminé", 2)};
    QTest::newRow("ramp in a time, up")
            << program(R"({"type": "rampe", "cible": 80, "duree": "01:00:00"})") << 20.0
            << QList<Step>{at(900, 35, 35), at(2700, 80, 80, "terminé", 2)};
    // The dwell is over as soon as its 60 s are reached, not when they are exceeded: the second
    // step already reports segment 2 with the setpoint still at 50. The next 30 s at 10 °C/min
    // then give 55.
    QTest::newRow("dwell, then the time carries into the next segment")
            << program(R"({"type": "palier", "duree": "00:01:00"},
                          {"type": "rampe", "cible": 60, "vitesse": 10})")
            << 50.0
            << QList<Step>{at(30, 50, 50), at(30, 50, 50, "en cours", 2),
                           at(30, 55, 55, "en cours", 2)};
    // One advance of 150 s crosses two boundaries: 60 s of ramp to 30, 60 s of dwell, and the 30 s
    // left over at 10 °C/min bring the second ramp to 35. Dropping the remainder at a boundary
    // would make a program late by up to a cycle per segment.
    QTest::newRow("segment boundary inside one cycle")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "palier", "duree": "00:01:00"},
                          {"type": "rampe", "cible": 40, "vitesse": 10})")
            << 20.0 << QList<Step>{at(150, 35, 35, "en cours", 3)};
    // A step takes no time, so even an advance of 0 s passes through it and lands at the start of
    // the dwell with the new setpoint.
    QTest::newRow("step jumps at once")
            << program(R"({"type": "saut", "cible": 150}, {"type": "palier", "duree": "00:01:00"})")
            << 20.0 << QList<Step>{at(0, 20, 150, "en cours", 2), at(60, 150, 150, "terminé", 3)};
    // A "fin" without an "action" is accepted and leaves the setpoint where the segment before it
    // put it.
    QTest::newRow("end keeps the last setpoint")
            << program(R"({"type": "saut", "cible": 70}, {"type": "fin"})") << 20.0
            << QList<Step>{at(0, 20, 70, "terminé", 2)};
    // At the end the setpoint goes from 30 to 80 within the advance that finishes the ramp; the
    // end's value is not ramped to.
    QTest::newRow("end goes to a setpoint")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "fin", "action": "consigne", "valeur": 80})")
            << 20.0 << QList<Step>{at(30, 25, 25), at(30, 30, 80, "terminé", 2)};
    // For the executor this end changes no setpoint. The power and the change of mode are written
    // by the part, see partEndActionManual().
    QTest::newRow("end in manual keeps the setpoint")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "fin", "action": "manuel", "puissance": 0})")
            << 20.0 << QList<Step>{at(60, 30, 30, "terminé", 2)};
    // The reading is compared with the setpoint as it stood before the advance: 100 against 100
    // runs, then 100 against 90 is beyond 5 and holds. 96 is still outside; 94 is inside the
    // release limit of 90 + 4.5, so that cycle counts in full and the setpoint moves to 80.
    QTest::newRow("holdback above: held while hotter, released when back")
            << program(R"({"type": "rampe", "cible": 50, "vitesse": 10})",
                       R"({"ecart": 5, "sens": "dessus"})")
            << 100.0
            << QList<Step>{at(60, 100, 90), at(60, 100, 90, "en attente"),
                           at(60, 96, 90, "en attente"), at(60, 94, 80),
                           at(60, 60, 70)}; // far below is inside "dessus"
    // The mirror image: 24 lies more than 5 below 30 and holds, 26 is above the release limit of
    // 30 - 4.5 and lets the ramp go on to 40.
    QTest::newRow("holdback below: held while colder, released when back")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 10})",
                       R"({"ecart": 5, "sens": "dessous"})")
            << 20.0
            << QList<Step>{at(60, 20, 30), at(60, 24, 30, "en attente"), at(60, 26, 40),
                           at(60, 90, 50)}; // far above is inside "dessous"
    // Two of the four minutes before the ramp are held, once for 53 and once for 47, and count
    // nothing towards the dwell's 120 s. The dwell therefore ends with the fourth step, when 51
    // has released it.
    QTest::newRow("holdback band: held on both sides")
            << program(R"({"type": "palier", "duree": "00:02:00"},
                          {"type": "rampe", "cible": 100, "vitesse": 10})",
                       R"({"ecart": 2, "sens": "bande"})")
            << 50.0
            << QList<Step>{at(60, 50, 50), at(60, 53, 50, "en attente"),
                           at(60, 47, 50, "en attente"), at(60, 51, 50, "en cours", 2),
                           at(60, 50, 60, "en cours", 2)};
    // With a band of 2 a hold begins beyond 2 and ends within 1.8. So 51.9 and 48.1 keep an
    // existing hold, 51.7 releases it, and the same 51.9 afterwards does not start a new one.
    // Without this gap a reading wavering at the edge would switch the hold at each cycle.
    QTest::newRow("a hold releases only inside the band by 10 % of it")
            << program(R"({"type": "palier", "duree": "00:10:00"})",
                       R"({"ecart": 2, "sens": "bande"})")
            << 50.0
            << QList<Step>{at(60, 50, 50),
                           at(60, 52.1, 50, "en attente"),
                           at(60, 51.9, 50, "en attente"),
                           at(60, 48.1, 50, "en attente"),
                           at(60, 51.7, 50, "en cours"),
                           at(60, 51.9, 50, "en cours")};
    // 10 % of 0.5 would be a margin of just 0.05, so the margin has a floor of 0.1 and the release
    // limit is 49.6. That is why 49.55 still waits while 49.65 runs.
    QTest::newRow("a small band releases 0.1 °C inside it")
            << program(R"({"type": "palier", "duree": "00:10:00"})",
                       R"({"ecart": 0.5, "sens": "dessous"})")
            << 50.0
            << QList<Step>{at(60, 49.4, 50, "en attente"), at(60, 49.55, 50, "en attente"),
                           at(60, 49.65, 50, "en cours")};
    // Without "au_dela", passing duree_max changes nothing in the executor: held for far more than
    // two minutes, the program still waits and still goes on once the reading is back.
    QTest::newRow("duree_max: the hold goes on waiting")
            << program(R"({"type": "palier", "duree": "00:10:00"})",
                       R"({"ecart": 2, "sens": "bande", "duree_max": "00:02:00"})")
            << 50.0
            << QList<Step>{at(60, 50, 50), at(60, 60, 50, "en attente"),
                           at(60, 60, 50, "en attente"), at(600, 60, 50, "en attente"),
                           at(60, 50, 50, "en cours")};
    // The hold's time runs from its first held cycle: 60 + 59 = 119 s is still waiting, and the
    // next second reaches 120 and abandons. The dwell is passed over, and the state lands on the
    // "fin" segment with that segment's setpoint of 20.
    QTest::newRow("duree_max, au_dela abandon: the end at the limit")
            << program(R"({"type": "rampe", "cible": 500, "vitesse": 10},
                          {"type": "palier", "duree": "00:10:00"},
                          {"type": "fin", "action": "consigne", "valeur": 20})",
                       R"({"ecart": 2, "sens": "bande", "duree_max": "00:02:00",
                           "au_dela": "abandon"})")
            << 20.0
            << QList<Step>{at(60, 20, 30), at(60, 20, 30, "en attente"),
                           at(59, 20, 30, "en attente"), at(1, 20, 20, "abandonné", 3)};
    // The cycle that reaches the limit lifts the hold but was itself spent waiting, so the
    // setpoint is still 30; the ramp moves from the next one, although the reading is 20
    // throughout. The lifting covers this segment alone: once in the dwell, 20 against 100 holds
    // again.
    QTest::newRow("duree_max, au_dela continuer: the hold is lifted for the segment")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 10},
                          {"type": "palier", "duree": "00:01:00"})",
                       R"({"ecart": 2, "sens": "bande", "duree_max": "00:02:00",
                           "au_dela": "continuer"})")
            << 20.0 << QList<Step>{at(60, 20, 30),
                                   at(60, 20, 30, "en attente"),
                                   at(60, 20, 30, "en cours"),
                                   at(60, 20, 40),
                                   at(360, 20, 100, "en cours", 2),
                                   at(60, 20, 100, "en attente", 2)};
    // In the second step the reading is 15 below the setpoint: inside the ramp's own band of 20,
    // far outside the program's band of 1. The segment's holdback replaces the other, the two are
    // not combined.
    QTest::newRow("segment's holdback overrides the program's")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 10,
                           "maintien": {"ecart": 20, "sens": "bande"}})",
                       R"({"ecart": 1, "sens": "bande"})")
            << 20.0 << QList<Step>{at(60, 20, 30), at(60, 15, 40)};
    // The step passes although nothing was measured. The dwell after it waits for the furnace, so
    // its minute is counted at 200 °C and not on the way there.
    QTest::newRow("steps never hold, dwells do")
            << program(R"({"type": "saut", "cible": 200}, {"type": "palier", "duree": "00:01:00"})",
                       R"({"ecart": 1, "sens": "bande"})")
            << 20.0
            << QList<Step>{at(0, NAN, 200, "en cours", 2), at(60, 20, 200, "en attente", 2),
                           at(60, 200, 200, "terminé", 3)};
    // The executor on its own does not wait for a missing value. Holding while the link is down is
    // the part's doing, see partLinkLossHolds().
    QTest::newRow("no reading: no holdback") << program(
            R"({"type": "rampe", "cible": 100, "vitesse": 10})", R"({"ecart": 1, "sens": "bande"})")
                                             << 20.0 << QList<Step>{at(60, NAN, 30)};
    // Skipping jumps the setpoint to where the skipped ramp would have ended, 100 and not the 21
    // reached so far. Skipping into the "fin" finishes the program at once, end setpoint included,
    // with no advance needed.
    QTest::newRow("skip: the ramp's target is where the dwell stands")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 1},
                          {"type": "palier", "duree": "00:01:00"},
                          {"type": "fin", "action": "consigne", "valeur": 20})")
            << 20.0
            << QList<Step>{at(60, 21, 21), op(Step::Skip, 100, "en cours", 2),
                           at(30, 100, 100, "en cours", 2), op(Step::Skip, 20, "terminé", 3)};
    // The 600 s spent suspended leave the ramp at 25; after the resume, 60 s at 5 °C/min give 30,
    // as if no time had passed.
    QTest::newRow("suspend stops the clock, resume goes on")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 5})") << 20.0
            << QList<Step>{at(60, 25, 25), op(Step::Suspend, 25, "suspendu", 1),
                           at(600, 25, 25, "suspendu"), op(Step::Resume, 25, "en cours", 1),
                           at(60, 30, 30)};
    // The first save falls in the middle of a hold, the second 90 s into the dwell: from 32.5 the
    // ramp needs 810 of the 900 s. 509 s and one more then complete the 600 s, so a lost hold or a
    // rounded time in the saved state would show in the last two steps.
    QTest::newRow("resume from the saved state")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 5},
                          {"type": "palier", "duree": "00:10:00"})",
                       R"({"ecart": 3, "sens": "bande"})")
            << 20.0
            << QList<Step>{at(90, 20, 27.5),
                           at(60, 20, 27.5, "en attente"),
                           op(Step::SaveAndReload, 27.5, "en attente", 1),
                           at(60, 27, 32.5),
                           at(900, 32, 100, "en cours", 2),
                           op(Step::SaveAndReload, 100, "en cours", 2),
                           at(509, 100, 100, "en cours", 2),
                           at(1, 100, 100, "terminé", 3)};
}

// Plays the row's steps one after another on a single state and checks setpoint, wording and
// segment after each. A fault in an early step therefore fails there, with its number, and not at
// the end of the row.
void ProgramTest::executor()
{
    QFETCH(QByteArray, json);
    QFETCH(double, startValue);
    QFETCH(QList<Step>, steps);

    const Program program = programOf(json);
    RunState state = start(program, startValue).state;
    // A lower bound on the held time, kept by the test itself: a step counts only if the run was
    // held both before and after it. Cycles that begin or end a hold are left out, so the final
    // comparison is "at least".
    double heldSoFar = 0.0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        switch (step.op) {
        case Step::Advance: {
            // The NaN of the table becomes an empty optional here; the executor takes the absence
            // of a value, not NaN.
            const std::optional<double> pv = std::isnan(step.processValue)
                    ? std::nullopt
                    : std::optional(step.processValue);
            const bool wasHeld = state.held;
            state = advance(program, state, step.seconds, pv).state;
            if (state.held && wasHeld)
                heldSoFar += step.seconds;
            break;
        }
        case Step::Skip:
            state = skip(program, state).state;
            break;
        case Step::Suspend:
            state = suspend(state);
            break;
        case Step::Resume:
            state = resume(state);
            break;
        // Passes the run through its JSON form in memory, with no file involved.
        case Step::SaveAndReload: {
            SavedRun run;
            run.file = QStringLiteral("p.json");
            run.program = program;
            run.state = state;
            QString error;
            const std::optional<SavedRun> back = savedRunFromJson(toJson(run), &error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(back->state, state);
            QCOMPARE(back->program, program);
            // The rest of the row goes on from what was read back, so anything the JSON failed to
            // carry would also disturb the later setpoints.
            state = back->state;
            break;
        }
        }
        const QByteArray where = QByteArray::number(i + 1) + "th step";
        // The tolerance fits the table, where endless fractions such as 99.9166667 are written to
        // seven decimals.
        QVERIFY2(std::abs(setpointOf(program, state) - step.setpoint) < 1e-6,
                 where + ": setpoint " + QByteArray::number(setpointOf(program, state), 'g', 9));
        QVERIFY2(stateText(state) == step.state, where + ": " + stateText(state).toUtf8());
        QVERIFY2(state.segment + 1 == step.segment,
                 where + ": segment " + QByteArray::number(state.segment + 1));
    }
    // The time held has to survive the whole row, saves and segment changes included, and must not
    // be reset when a hold ends.
    QVERIFY(state.timeHeld >= heldSoFar);
}

// Checks the figures used to draw a program and to show the time left, first for the untouched run
// and then in the middle of a dwell that has been held.
void ProgramTest::plannedProfile()
{
    const Program program = programOf(annealing);
    const Advance started = start(program, 20.0);
    // Starting announces the first segment and nothing else; the starting value takes no segment
    // of its own.
    QCOMPARE(started.events, (QList<RunEvent>{{RunEvent::Kind::SegmentStarted, 0}}));

    // 480 °C at 5 °C/min, 2 h, 3 h, a step and the end.
    const Plan plan = planOf(program, started.state);
    // The plan knows no holds: 480 / 5 = 96 minutes of ramp, then the two durations as written.
    // The step and the end add nothing.
    QCOMPARE(plan.totalSeconds, 96 * 60.0 + 7200 + 10800);
    QCOMPARE(timeLeft(program, started.state), plan.totalSeconds);
    // Five segments meet at four boundaries, the first where the opening ramp reaches 500 °C after
    // 5760 s.
    QCOMPARE(plan.boundaries.size(), 4);
    QCOMPARE(plan.boundaries.at(0).seconds, 96 * 60.0);
    QCOMPARE(plan.points.first().setpoint, 20.0);
    // The end in manual brings no setpoint of its own, so the curve closes on the step's 150.
    QCOMPARE(plan.points.last().setpoint, 150.0);

    // Halfway through the dwell, a quarter of an hour held before.
    RunState state = advance(program, started.state, 96 * 60.0, 20.0).state;
    // 480 is 20 below the dwell's 500 with a band of 5, so these 900 s go to the time held and not
    // to the dwell.
    state = advance(program, state, 900, 480.0).state;
    QCOMPARE(stateText(state), QStringLiteral("en attente"));
    state = advance(program, state, 3600, 499.0).state;
    QCOMPARE(state.segment, 1);
    // 7200 s less the 3600 counted. Had the held 900 s been taken off as well, this would be 2700.
    QCOMPARE(timeLeftInSegment(program, state), 3600.0);
    // What is left of the dwell plus the three-hour ramp. A hold pushes the end back, it does not
    // shorten what remains.
    QCOMPARE(timeLeft(program, state), 3600.0 + 10800);
    QCOMPARE(state.timeHeld, 900.0);
}

// Each row gives a document and a fragment of the message it must produce. Most fragments name the
// segment and the field, since that is what lets the writer of a program find the mistake.
void ProgramTest::parseFaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: the program loads

    // Wraps a single segment in an otherwise correct program, so that the segment is the only
    // thing left to complain about.
    const auto one = [](const char *segment) {
        return QByteArray(R"({"format": 1, "nom": "p", "segments": [)") + segment + "]}";
    };
    QTest::newRow("the example") << annealing << QString();
    // Unknown keys are passed over without an error, which lets people keep notes in their files.
    QTest::newRow("more keys than known")
            << one(R"({"type": "saut", "cible": 10, "note": "x"})") << QString();
    QTest::newRow("not JSON") << QByteArray("{\"format\": 1,") << "n'est pas du JSON valide";
    QTest::newRow("an array") << QByteArray("[]") << "doit contenir un objet JSON";
    QTest::newRow("unknown format") << QByteArray(R"({"format": 2, "nom": "p", "segments": []})")
                                    << "Programme : le champ « format » doit valoir 1";
    QTest::newRow("no name") << QByteArray(R"({"format": 1, "segments": [{"type": "fin"}]})")
                             << "Programme : le champ « nom » doit être un texte non vide";
    // A list that is present but empty is refused with the same message as something that is no
    // list.
    QTest::newRow("no segments") << QByteArray(R"({"format": 1, "nom": "p", "segments": []})")
                                 << "le champ « segments » doit être une liste";
    // The segment in the message is counted from 1: the good step is 1, the faulty one 2. As its
    // type is unknown, no type follows in brackets.
    QTest::newRow("unknown kind")
            << QByteArray(R"({"format": 1, "nom": "p", "segments": [{"type": "saut", "cible": 1},
                            {"type": "plateau"}]})")
            << "Segment 2 : le champ « type » doit valoir \"rampe\", \"palier\", \"saut\", \"fin\"";
    QTest::newRow("ramp without target") << one(R"({"type": "rampe", "vitesse": 5})")
                                         << "Segment 1 (rampe) : le champ « cible » manque.";
    // A ramp takes exactly one of the two fields. Both together would be contradictory unless they
    // happened to agree, and neither leaves its speed unknown, as the next row shows.
    QTest::newRow("ramp with rate and time")
            << one(R"({"type": "rampe", "cible": 5, "vitesse": 5, "duree": "00:01:00"})")
            << "Segment 1 (rampe) : le champ « vitesse » et le champ « duree » s'excluent";
    QTest::newRow("ramp with neither")
            << one(R"({"type": "rampe", "cible": 5})")
            << "Segment 1 (rampe) : le champ « vitesse » ou le champ « duree » manque.";
    // These rows call parse() without limits, so the default range of 0 to 500 °C applies;
    // setpointLimits() covers a wider one.
    QTest::newRow("target beyond the controller")
            << one(R"({"type": "saut", "cible": 600})")
            << "Segment 1 (saut) : le champ « cible » doit être entre 0 et 500 °C (il vaut 600).";
    // A number in quotes is not converted, however clear its meaning.
    QTest::newRow("target as text") << one(R"({"type": "saut", "cible": "500"})")
                                    << "Segment 1 (saut) : le champ « cible » doit être un nombre.";
    // The floor is above zero because a ramp at rate 0 would never reach its target.
    QTest::newRow("zero rate")
            << one(R"({"type": "rampe", "cible": 5, "vitesse": 0})")
            << "le champ « vitesse » doit valoir au moins 0.001 °C/min (il vaut 0).";
    QTest::newRow("duration in hours")
            << one(R"({"type": "palier", "duree": "2h"})")
            << "Segment 1 (palier) : le champ « duree » doit être une durée hh:mm:ss";
    // Minutes stop at 59: an hour has to be written 01:00:00 and not 00:60:00.
    QTest::newRow("sixty minutes") << one(R"({"type": "palier", "duree": "00:60:00"})")
                                   << "le champ « duree » doit être une durée hh:mm:ss";
    // Well formed but refused: the value is judged separately from the way it is written, hence
    // another message than for "2h".
    QTest::newRow("zero dwell") << one(R"({"type": "palier", "duree": "00:00:00"})")
                                << "le champ « duree » doit durer plus de 00:00:00.";
    // Segments placed after an end could not be reached, so a "fin" anywhere but last is an error
    // and not a silent cut.
    QTest::newRow("end before the last")
            << QByteArray(R"({"format": 1, "nom": "p", "segments": [{"type": "fin"},
                            {"type": "saut", "cible": 1}]})")
            << "Segment 1 (fin) : le champ « type » vaut \"fin\" : seul le dernier";
    // "valeur" is needed only with the action "consigne"; a "fin" without any action loads, as the
    // executor's rows show.
    QTest::newRow("end setpoint without value") << one(R"({"type": "fin", "action": "consigne"})")
                                                << "Segment 1 (fin) : le champ « valeur » manque.";
    QTest::newRow("end power above 100")
            << one(R"({"type": "fin", "action": "manuel", "puissance": 150})")
            << "le champ « puissance » doit être entre 0 et 100 %";
    QTest::newRow("unknown end action") << one(R"({"type": "fin", "action": "arret"})")
                                        << "le champ « action » doit valoir \"maintenir\"";
    // A fault inside the nested object is reported with both levels, the segment and « maintien ».
    // In the row after the next, the same object at the top level is introduced by "Programme"
    // instead.
    QTest::newRow("unknown holdback sense")
            << one(R"({"type": "palier", "duree": "00:01:00",
                       "maintien": {"ecart": 2, "sens": "autour"}})")
            << "Segment 1 (palier), « maintien » : le champ « sens » doit valoir \"dessus\"";
    QTest::newRow("negative holdback")
            << QByteArray(R"({"format": 1, "nom": "p", "maintien": {"ecart": -1, "sens": "bande"},
                            "segments": [{"type": "fin"}]})")
            << "Programme, « maintien » : le champ « ecart » doit être entre 0 et";
    // Refused and not ignored: a step takes no time, so there would be nothing for a holdback to
    // hold.
    QTest::newRow("holdback on a step")
            << one(R"({"type": "saut", "cible": 1, "maintien": {"ecart": 2, "sens": "bande"}})")
            << "le champ « maintien » ne s'applique qu'aux rampes et aux paliers.";
}

// Success and failure exclude each other: a loaded program comes with an empty error, a refused
// one with a text and no program.
void ProgramTest::parseFaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);

    const ParseResult parsed = parse(json);
    if (error.isEmpty()) {
        QVERIFY2(parsed.program, qPrintable(parsed.error));
        QVERIFY(parsed.error.isEmpty());
        return;
    }
    QVERIFY(!parsed.program);
    // A part of the message is enough, so the wording around it may change without touching the
    // table.
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
}

// Reads the example into its fields, writes it, and reads it again. The fields are checked first
// because a round trip alone would not notice a value misread the same way both times.
void ProgramTest::fileRoundTrip()
{
    const Program program = programOf(annealing);
    QCOMPARE(program.segments.size(), 5);
    // Segment 3 has a holdback of its own in the example, "dessus" within 10, and must not show
    // the program's band of 5.
    QCOMPARE(program.segments.at(2).holdback, (Holdback{10, HoldbackSense::Above}));
    QCOMPARE(program.segments.at(1).durationSeconds, 7200);
    QCOMPARE(program.segments.at(4).action, EndAction::Manual);

    const QString path = folder + QStringLiteral("/recuit.json");
    QString error;
    QVERIFY2(save(program, path, &error), qPrintable(error));
    const ParseResult back = load(path);
    QVERIFY2(back.program, qPrintable(back.error));
    QCOMPARE(*back.program, program);

    // The editor's program goes through the file's rules before it is saved.
    Program bad = program;
    // A duration of zero cannot come from a file, since the parser refuses it; it can be set in
    // memory, as here.
    bad.segments[1].durationSeconds = 0;
    QVERIFY(!save(bad, path, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Segment 2 (palier) : le champ « duree »")),
             qPrintable(error));
    // The refused save must leave the earlier file as it was, so the check has to come before the
    // file is opened for writing.
    QCOMPARE(*load(path).program, program);
}

// load() is given four files it must turn down, each with a message: one too large, one that is no
// regular file, one that does not exist and one with a faulty segment.
void ProgramTest::fileReadIsBounded()
{
    QVERIFY(QDir().mkpath(folder));
    // One byte beyond the limit, the smallest size that must be refused.
    writeBytes(folder + "/big.json", QByteArray(maximumFileBytes + 1, ' '));
    // A named pipe with nobody writing to it. An ordinary blocking open for reading would wait
    // there for ever, so a load() without a guard would hang this test instead of failing it.
    QVERIFY(::mkfifo(qPrintable(folder + "/fifo.json"), 0600) == 0);
    writeBytes(folder + "/bad.json", R"({"format": 1, "nom": "p", "segments": [{"type": "x"}]})");

    for (const char *name : {"big.json", "fifo.json", "missing.json", "bad.json"}) {
        const ParseResult loaded = load(folder + "/" + name);
        QVERIFY2(!loaded.program, name);
        QVERIFY2(!loaded.error.isEmpty(), name);
    }
    // Errors from load() begin with the file's name, which parse() cannot know; the rest is the
    // parser's text.
    QVERIFY(load(folder + "/bad.json")
                    .error.startsWith(QStringLiteral("Programme bad.json : Segment 1 : le champ "
                                                     "« type »")));
}

// Beyond 500 °C once the instrument's limits say so.
void ProgramTest::setpointLimits()
{
    // Two values lie beyond the default range, the ramp's 850 and the end's 900, so the limits can
    // be tried on a target and on an end setpoint separately.
    const QByteArray hot = R"({"format": 1, "nom": "Trempe", "segments": [
        {"type": "rampe", "cible": 850, "vitesse": 10},
        {"type": "fin", "action": "consigne", "valeur": 900}]})";
    const ParseResult refused = parse(hot);
    QVERIFY(!refused.program);
    QCOMPARE(refused.error,
             QStringLiteral("Segment 1 (rampe) : le champ « cible » doit être "
                            "entre 0 et 500 °C (il vaut 850)."));
    const SetpointLimits furnace{0.0, 1200.0};
    const ParseResult accepted = parse(hot, furnace);
    QVERIFY2(accepted.program, qPrintable(accepted.error));
    QCOMPARE(accepted.program->segments.at(0).target, 850.0);
    // check() applies the same rules to a program already in memory; an empty text means no
    // objection.
    QVERIFY(check(*accepted.program, furnace).isEmpty());
    // 880 leaves room for the ramp but not for the end, so this refusal shows that the limits
    // reach the end's "valeur" too.
    QVERIFY(!parse(hot, SetpointLimits{0.0, 880.0}).program); // the end's 900 °C
    // A saved run of it stays readable whatever the limits are now.
    SavedRun run;
    // The program is over the default range, and savedRunFromJson() is given no limits. Applying
    // the defaults there would make a hot run impossible to take up after a restart.
    run.program = *accepted.program;
    QString error;
    QVERIFY2(savedRunFromJson(toJson(run), &error), qPrintable(error));
}

namespace {

// What the session would do with the part's requests: every write taken
// (unless told otherwise), every event and message kept.
class RecordingActions : public SessionActions
{
public:
    // Requests of all three kinds go into one list, which is what allows the tests to check the
    // order between them.
    struct Write
    {
        RequestKind kind;
        double value;
    };

    RequestResult writeMode(OperatingMode mode) override
    {
        // The mode is coded as a number to share the list with the other writes: 2 for manual, 1
        // otherwise. record() decodes it the same way, and the tests expect the 2.
        return record(RequestKind::Mode, mode == OperatingMode::Manual ? 2 : 1);
    }
    RequestResult writeSetpoint(double value) override
    {
        return record(RequestKind::Setpoint, value);
    }
    RequestResult writeOutput(double value) override { return record(RequestKind::Output, value); }
    void event(const QString &kind, const QString &text) override
    {
        // Checked on each event of each test. A failed QCOMPARE leaves only this method, but it
        // still marks the running test as failed.
        QCOMPARE(kind, QStringLiteral("programme"));
        events.append(text);
    }
    // Only the latest payload is kept, with a count of them all: the tests look at what the topic
    // shows now and at how often it was sent.
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override
    {
        QCOMPARE(subtopic, QStringLiteral("program"));
        QVERIFY(retain);
        published = QJsonDocument::fromJson(payload).object();
        ++publishCount;
    }
    // Raising and clearing are both appended, so a condition that rose and fell within one cycle
    // still shows as two entries.
    void condition(const QString &kind, bool active, double value, const QString &text) override
    {
        conditions.append({kind, active, value, text});
    }

    struct Condition
    {
        QString kind;
        bool active;
        double value;
        QString text;
    };

    // The setpoints asked for, in order, refused ones included: a repeated value here is a write
    // that was sent again.
    QList<double> setpoints() const
    {
        QList<double> values;
        for (const Write &write : writes)
            if (write.kind == RequestKind::Setpoint)
                values.append(write.value);
        return values;
    }

    QList<Write> writes;
    QStringList events;
    QJsonObject published;
    int publishCount = 0;
    QList<Condition> conditions;
    // While set, writes are still recorded but answered as rejected, and target and mode stay as
    // they were.
    bool refuse = false;
    // Called before each write is taken, as the controller would see it.
    std::function<void(RequestKind, double)> beforeWrite;
    // What the controller holds after the writes: its target and mode.
    double target = 20.0;
    // Like target, this is fed back to the part by the next reading. A test that changes either
    // one by hand therefore plays another master on the controller.
    OperatingMode mode = OperatingMode::Automatic;

private:
    // The order matters: the hook runs first, so that it sees the moment before the controller has
    // the value, then the controller's copy changes, and the write is logged last whatever the
    // outcome.
    RequestResult record(RequestKind kind, double value)
    {
        if (beforeWrite)
            beforeWrite(kind, value);
        if (!refuse && kind == RequestKind::Setpoint)
            target = value;
        if (!refuse && kind == RequestKind::Mode)
            mode = value == 2 ? OperatingMode::Manual : OperatingMode::Automatic;
        writes.append({kind, value});
        return {kind, value, refuse ? WriteOutcome::Rejected : WriteOutcome::Done};
    }
};

// Runs a part the way the session does, a cycle each `delay` seconds.
class Cycles
{
public:
    // Cycle 0 is a reading without writes, made here, so a program started right after the
    // construction already has a process value to set out from. With NaN as the first value it has
    // none, which partWaitsForFirstReading() uses.
    explicit Cycles(ProgramPart &part, int delay = 5, double firstValue = 20.0)
        : m_part(part), m_delay(delay)
    {
        m_part.acquisitionStarted(QDateTime::currentDateTime(), QStringLiteral("log.txt"), actions);
        reading(0, firstValue);
    }

    // One cycle: the writes, then the reading with pv (NaN: no reply).
    void run(double pv, PendingRequests requests = {}, LinkStatus link = LinkStatus::Connected)
    {
        // Counted up first, because cycle 0 was spent in the constructor.
        ++m_cycle;
        // Elapsed seconds and steady milliseconds come from the cycle number, so an hour of
        // program runs in an instant. Only the first field is the real time of day.
        const CycleContext context{QDateTime::currentDateTime(), qint64(m_cycle) * m_delay, m_cycle,
                                   link, qint64(m_cycle) * m_delay * 1000};
        // The writes come before the reading, as in the session, so what the part decides in a
        // cycle rests on the reading of the cycle before. Several tests depend on this one-cycle
        // delay.
        m_part.beforeWrites(context, requests, actions);
        reading(m_cycle, pv, link);
    }

    RecordingActions actions;

private:
    void reading(qint32 cycle, double pv, LinkStatus link = LinkStatus::Connected)
    {
        Reading reading;
        reading.processValue = std::isnan(pv) ? Value::error() : Value::valid(pv);
        // What was written is what is read back, unless a test changes it between cycles.
        reading.targetSetpoint = Value::valid(actions.target);
        reading.mode = ModeValue::valid(actions.mode);
        m_part.afterReading({QDateTime::currentDateTime(), qint64(cycle) * m_delay, cycle, link,
                             qint64(cycle) * m_delay * 1000},
                            reading, actions);
    }

    // Held by reference, so the part has to outlive this object; the tests declare it first.
    ProgramPart &m_part;
    int m_delay;
    qint32 m_cycle = 0;
};

// 10 s of ramp from 20 at 1 °C/s, 20 s of dwell, then manual. With cycles of 5 s the start falls
// in cycle 1, the setpoints are 20, 25 and 30, cycle 4 is 5 s into the dwell, and the end comes in
// cycle 7.
const QByteArray rampThenDwell = R"({"format": 1, "nom": "Essai",
  "segments": [{"type": "rampe", "cible": 30, "vitesse": 60},
               {"type": "palier", "duree": "00:00:20"},
               {"type": "fin", "action": "manuel", "puissance": 0}]})";

} // namespace

// The controller is written to only when the setpoint has changed or the last write failed, which
// spares it a write per cycle during a dwell.
void ProgramTest::partWritesOnlyWhatMoved()
{
    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), QStringLiteral("essai.json"));
    // 20 to 30 °C at 1 °C/s: five-degree steps, then the dwell writes nothing.
    for (int i = 0; i < 5; ++i)
        cycles.run(20.0 + 5 * i);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25, 30}));
    QCOMPARE(cycles.actions.published.value("nom").toString(), QStringLiteral("Essai"));
    // The published segment counts from 1, unlike the one in the state and in status().
    QCOMPARE(cycles.actions.published.value("segment").toInt(), 2);
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("en cours"));
    // Five cycles are 20 s of program, the first counting none: 10 of ramp and 10 of the dwell's
    // 20.
    QCOMPARE(cycles.actions.published.value("restant_s").toInt(), 10);

    // A write the controller refused goes again at the next cycle.
    ProgramPart refused;
    Cycles again(refused);
    refused.startProgram(programOf(rampThenDwell), {});
    again.run(20);
    again.run(25);
    // Refused for one cycle only. The write of 30 in it counts for nothing, the next cycle sends
    // 30 again although the dwell no longer moves the setpoint, and the cycle after sends nothing.
    again.actions.refuse = true;
    again.run(30);
    again.actions.refuse = false;
    again.run(30);
    again.run(30);
    QCOMPARE(again.actions.setpoints(), (QList<double>{20, 25, 30, 30}));
}

// An operator who asks for a setpoint or a mode takes precedence: the program suspends itself in
// that same cycle and writes nothing over the request.
void ProgramTest::partOperatorRequestSuspends()
{
    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    cycles.run(20);
    PendingRequests operatorSetpoint;
    // The request only passes through beforeWrites(). Nothing here carries it out, so the recorded
    // target remains 20 and the list of setpoints holds the part's own writes alone.
    operatorSetpoint.setpoint = 42.0;
    cycles.run(25, operatorSetpoint);
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » suspendu : l'opérateur a demandé une consigne.")));
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("suspendu"));

    // The suspended time did not count.
    part.resumeProgram();
    // The writes pick up at 25, the value that follows the 20 sent last, and then 30, although two
    // cycles went by since. Had those 10 s counted, 30 would come at once.
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25}));
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25, 30}));

    PendingRequests operatorMode;
    operatorMode.mode = OperatingMode::Manual;
    cycles.run(25, operatorMode);
    // The journal names what was asked for, so a change of mode is worded differently from a
    // setpoint.
    QVERIFY(cycles.actions.events.last().endsWith(QStringLiteral("un changement de mode.")));
}

// Without a reading the executor would run on blindly, so the part holds the program itself for as
// long as the link is down.
void ProgramTest::partLinkLossHolds()
{
    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    cycles.run(20);
    cycles.run(NAN, {}, LinkStatus::ControllerSilent);
    cycles.run(NAN, {}, LinkStatus::ControllerSilent);
    cycles.run(NAN, {}, LinkStatus::Lost);
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("en attente"));
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
    // Three cycles without a value and two kinds of link trouble make one outage, hence one line.
    QCOMPARE(cycles.actions.events.filter(QStringLiteral("en attente : pas de mesure")).size(), 1);
    // Held until a reading came back, then the ramp goes on: the held
    // time did not count.
    cycles.run(22);
    // The reading of 22 arrived after this cycle's writes, which still had the missing value to go
    // by. The ramp moves again from the next cycle.
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
    cycles.run(25);
    cycles.run(30);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25, 30}));
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » : les mesures sont revenues, le programme "
                           "reprend.")));
}

void ProgramTest::partCutWhileHeldStaysSuspended()
{
    // The readings come back and the safety cut of "sans mesure" acts in
    // the same cycle: the journal says what the program does, not "reprend".
    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    cycles.run(20);
    cycles.run(NAN, {}, LinkStatus::Lost);
    cycles.run(22); // the reading is back; the cut suspends, as the alarm part asks
    // Falls between the reading that ends the outage and the next writes. The journal line about
    // the return has to wait for those writes, or it would already have announced that the program
    // goes on.
    part.suspendProgram();
    cycles.run(22);
    cycles.run(22);
    QVERIFY2(cycles.actions.events.contains(
                     QStringLiteral("Programme « Essai » : les mesures sont revenues, le programme "
                                    "reste suspendu.")),
             qPrintable(cycles.actions.events.join('\n')));
    QVERIFY(!cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » : les mesures sont revenues, le programme "
                           "reprend.")));
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("suspendu"));
    // The return of the readings must not undo the suspension: nothing is written after the first
    // setpoint.
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
}

void ProgramTest::partEndActionManual()
{
    ProgramPart part;
    // Made before the start, as a spy records only what is emitted after its construction.
    QSignalSpy ended(&part, &ProgramPart::programEnded);
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    // One cycle more than the program needs, so that an end action or a signal repeated afterwards
    // would show in the counts.
    for (int i = 0; i < 8; ++i)
        cycles.run(30);
    QCOMPARE(ended.size(), 1);
    const QList<RecordingActions::Write> &writes = cycles.actions.writes;
    QCOMPARE(writes.size(), 5);
    // The power goes out before the change of mode, so 0 % has already been asked for when the
    // controller enters manual.
    QCOMPARE(writes.at(3).kind, RequestKind::Output);
    QCOMPARE(writes.at(3).value, 0.0);
    QCOMPARE(writes.at(4).kind, RequestKind::Mode);
    QCOMPARE(writes.at(4).value, 2.0);
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » terminé : passage en Manuel à 0 % de puissance.")));
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("terminé"));
    QString error;
    // A finished run is no longer offered for resuming. That there is nothing to resume is an
    // empty result with an empty error; the text is for a file that could not be used.
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
    QVERIFY(error.isEmpty());
}

void ProgramTest::partResumesSavedRun()
{
    {
        // The inner block ends the part's life in the middle of the dwell without stopPogram()
        // being called, which stands in for the death of the process. Destroying a part must
        // therefore not mark its run as finished.
        ProgramPart part;
        Cycles cycles(part);
        part.startProgram(programOf(rampThenDwell), QStringLiteral("essai.json"));
        cycles.run(20);
        cycles.run(25);
        cycles.run(30);
        cycles.run(30); // 5 s into the dwell, then the process dies
    }
    QString error;
    const std::optional<SavedRun> saved = ProgramPart::interruptedRun(savedRunPath, &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->file, QStringLiteral("essai.json"));
    QCOMPARE(saved->state.segment, 1);
    // Cycle 1 starts the program, cycles 2 and 3 make up the ramp, and cycle 4 adds the 5 s.
    QCOMPARE(saved->state.timeInSegment, 5.0);

    ProgramPart part;
    Cycles cycles(part, 5, 30);
    // Only asks for it: the run is taken up in the next cycle, once the part has a reading to
    // judge by.
    part.resumeSaved();
    cycles.run(30);
    // The text stops before the last digit of the break, which is real time between two parts of
    // this test and may be a second or so.
    QVERIFY(!cycles.actions.events
                     .filter(QStringLiteral("Programme « Essai » repris au segment 2 (palier), "
                                            "après 00:00:05 de ce segment, après une coupure de "
                                            "00:00:0"))
                     .isEmpty());
    // 15 s of the dwell left, the resume's cycle counting none.
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{30}));
    // The resume's own cycle spends nothing, so the 5 s saved leave 15; two more cycles bring it
    // to 5, and the third ends the program.
    QCOMPARE(cycles.actions.published.value("restant_s").toInt(), 15);
    cycles.run(30);
    cycles.run(30);
    QCOMPARE(cycles.actions.published.value("restant_s").toInt(), 5);
    cycles.run(30);
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("terminé"));

    // Stopped by the operator: nothing to resume.
    ProgramPart stopped;
    Cycles more(stopped);
    stopped.startProgram(programOf(rampThenDwell), {});
    more.run(20);
    // Unlike the destruction above, this is a decision: the saved run is closed and the setpoint
    // stays at the last value written.
    stopped.stopProgram();
    more.run(20);
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
    QVERIFY(more.actions.events.last().contains(QStringLiteral("la consigne reste à 20 °C")));
}

namespace {

// `extra` is for top-level keys and has to end with its own comma, since "segments" follows
// directly.
QByteArray programWith(const QByteArray &segments, const QByteArray &extra = {})
{
    return R"({"format": 1, "nom": "Essai", )" + extra + R"("segments": [)" + segments + "]}";
}

} // namespace

// A program that ends in its first cycle still writes what it decided,
// its end action included.
void ProgramTest::partFirstCycleWrites_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each write takes two places in the list, so the number of writes is half its size.
    QTest::addColumn<QList<double>>("writes"); // kind, value, kind, value…
    QTest::addColumn<QString>("end");

    // The kinds are turned into numbers to sit in the same list as the values.
    const double sp = double(RequestKind::Setpoint);
    const double out = double(RequestKind::Output);
    const double mode = double(RequestKind::Mode);
    QTest::newRow("one step") << programWith(R"({"type": "saut", "cible": 30})")
                              << QList<double>{sp, 30} << "consigne maintenue";
    QTest::newRow("step then manual")
            << programWith(R"({"type": "saut", "cible": 30},
                              {"type": "fin", "action": "manuel", "puissance": 0})")
            << QList<double>{sp, 30, out, 0, mode, 2} << "passage en Manuel à 0 % de puissance";
    // The step's 30 is overtaken by the end's 35 within the same cycle and is not written: only
    // the setpoint in force when the writes are made goes out.
    QTest::newRow("step then a setpoint") << programWith(R"({"type": "saut", "cible": 30},
                              {"type": "fin", "action": "consigne", "valeur": 35})")
                                          << QList<double>{sp, 35} << "consigne à 35 °C";
}

void ProgramTest::partFirstCycleWrites()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<double>, writes);
    QFETCH(QString, end);

    ProgramPart part;
    QSignalSpy ended(&part, &ProgramPart::programEnded);
    Cycles cycles(part);
    part.startProgram(programOf(json), QStringLiteral("p.json"));
    // A single cycle has to start the program, run it to its end, write the result, emit the
    // signal and close the saved run.
    cycles.run(20);
    QList<double> done;
    for (const RecordingActions::Write &write : cycles.actions.writes)
        done << double(write.kind) << write.value;
    // Compared as a whole, so an extra write or another order fails as well as a wrong value.
    QCOMPARE(done, writes);
    QCOMPARE(ended.size(), 1);
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » terminé : %1.").arg(end)));
    QString error;
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
    // Nothing more in the cycles after.
    cycles.run(30);
    QCOMPARE(cycles.actions.writes.size(), writes.size() / 2);
}

// Each setpoint written is already in the saved run: a kill between the
// two resumes at it or ahead of it, never behind.
void ProgramTest::partSavesBeforeItWrites()
{
    ProgramPart part;
    Cycles cycles(part);
    int checked = 0;
    // The hook runs inside the write, before it is recorded, and reads the file from the disk as a
    // restart would find it at that moment.
    cycles.actions.beforeWrite = [&](RequestKind kind, double value) {
        if (kind != RequestKind::Setpoint)
            return;
        QString error;
        const std::optional<SavedRun> saved = loadRun(savedRunPath, &error);
        QVERIFY2(saved, qPrintable(error));
        // Compares the setpoint that the saved state leads to, not a stored copy of it, because a
        // resume would work it out the same way.
        QVERIFY(std::abs(setpointOf(saved->program, saved->state) - value) < 0.01);
        ++checked;
    };
    part.startProgram(programOf(rampThenDwell), {});
    for (int i = 0; i < 6; ++i)
        cycles.run(20.0 + 5 * i);
    // 20, 25 and 30. Without this count the test would also pass if the hook were not called; and
    // as a failed check inside the hook leaves it early, the count would fall short then too.
    QCOMPARE(checked, 3);

    // The end too: saved as ended but not done before the end's writes, so
    // that a kill between them leaves the end action to the restart.
    ProgramPart ending;
    // The second part saves to the same path; the first one is not run any more, so the file now
    // tells only of this one.
    Cycles more(ending);
    bool endSavedFirst = false;
    more.actions.beforeWrite = [&](RequestKind kind, double) {
        QString error;
        const std::optional<SavedRun> saved = loadRun(savedRunPath, &error);
        // The change of mode is the last of the end's writes. A run that is ended but not endDone
        // still counts as interrupted, which is what makes a restart carry out the end action.
        if (kind == RequestKind::Mode)
            endSavedFirst = saved && saved->state.ended && !saved->endDone && saved->interrupted();
    };
    ending.startProgram(programOf(programWith(R"({"type": "saut", "cible": 30},
                                                 {"type": "fin", "action": "manuel", "puissance": 0})")),
                        {});
    more.run(20);
    QVERIFY(endSavedFirst);
    QString error;
    // Once the writes are through, the same run is marked as done and nothing is left to resume.
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
}

// On a small file system made full: the saved run stays whole, one line
// says so, the next cycle tries again; five times over.
void ProgramTest::partSaveOnFullDisk()
{
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // Mounting takes privileges that an ordinary test run lacks. The size is what makes the file
    // system quick to fill.
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0) {
        // Not root: this test again, alone, in a user namespace of its own,
        // where a tmpfs may be mounted.
        QVERIFY2(!qEnvironmentVariableIsSet("KOLVANE_FULL_DISK_CHILD"),
                 "a tmpfs of 64 KiB could not be mounted, even in a user namespace");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KOLVANE_FULL_DISK_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // The child's report appears in this test's own output, so a failure in there can be read.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Mapped to root in a new user namespace and with mounts of its own, the child may mount
        // without touching the system's. The link /proc/self/exe is resolved here because inside
        // unshare it would point to unshare; the last argument limits the child to this one test.
        child.start(QStringLiteral("unshare"),
                    {"--user", "--map-root-user", "--mount",
                     QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                     "partSaveOnFullDisk"});
        QVERIFY(child.waitForFinished(60000));
        // The child's verdict becomes this test's, and the parent has nothing left to do.
        QCOMPARE(child.exitCode(), 0);
        return;
    }
    // Runs on each way out, a failed check included. It is declared after mountPoint and so runs
    // before that directory is removed, and the lazy unmount works even if something on it is
    // still in use.
    const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
    const QString path = mountPoint.filePath(QStringLiteral("programme_en_cours.json"));
    const QString filler = mountPoint.filePath(QStringLiteral("remplissage"));

    ProgramPart part(path);
    Cycles cycles(part);
    part.startProgram(programOf(annealing), {});
    cycles.run(20);
    // Counted rather than checked on the spot, so that the total over the five episodes can be
    // printed.
    int lost = 0;
    for (int episode = 0; episode < 5; ++episode) {
        // One cycle with room on the disk gives a fresh save, the reference for what the full disk
        // must leave untouched.
        cycles.run(20);
        QString error;
        const std::optional<SavedRun> before = loadRun(path, &error);
        QVERIFY2(before, qPrintable(error));
        {
            QFile fill(filler);
            // Unbuffered, so that write() itself reports the full disk. Through a buffer it would
            // seem to succeed and the loop would fill memory first.
            QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (fill.write(block) == block.size()) { }
        }
        const qsizetype eventsBefore = cycles.actions.events.size();
        // Four failing cycles in a row, to tell a line per episode from a line per attempt.
        for (int i = 0; i < 4; ++i) {
            cycles.run(20);
            const std::optional<SavedRun> kept = loadRun(path, &error);
            // The old run must still load and be equal to the one before. Overwriting the file in
            // place would leave it cut short or empty here.
            if (!kept || !(kept->state == before->state))
                ++lost;
        }
        const QStringList said = cycles.actions.events.mid(eventsBefore);
        // Exactly one in each episode: a successful save in between has to make the warning ready
        // for the next time.
        QCOMPARE(said.filter(QStringLiteral("État du programme non enregistré : disque plein"))
                         .size(),
                 1);
        QVERIFY(QFile::remove(filler));
        cycles.run(20);
        QVERIFY(cycles.actions.events.contains(
                QStringLiteral("L'état du programme est de nouveau enregistré.")));
        const std::optional<SavedRun> after = loadRun(path, &error);
        QVERIFY2(after, qPrintable(error));
        // The sum grows with each cycle whether the ramp runs or waits. timeInSegment alone would
        // not: the reading stays at 20, so once the setpoint is past 25 the band of 5 holds the
        // ramp.
        QVERIFY(after->state.timeInSegment + after->state.timeHeld
                > before->state.timeInSegment + before->state.timeHeld);
    }
    QCOMPARE(lost, 0);
    std::printf("full disk: 5 episodes, %d saved runs lost\n", lost);
}

// Without a process value the program waits and starts at the first valid
// reading; a wait of ten minutes is reported once.
void ProgramTest::partWaitsForFirstReading()
{
    ProgramPart part;
    QSignalSpy failed(&part, &ProgramPart::programFailed);
    // Cycles of one minute bring the ten-minute limit within reach, and NaN leaves cycle 0 without
    // a value too.
    Cycles cycles(part, 60, NAN);
    part.startProgram(programOf(rampThenDwell), {});
    cycles.run(NAN);
    // The whole list is compared: no start may be announced yet.
    QCOMPARE(cycles.actions.events,
             QStringList{QStringLiteral("Programme « Essai » en attente : pas de mesure ; il "
                                        "démarrera à la première mesure valide.")});
    QCOMPARE(part.status().state, QStringLiteral("en attente : pas de mesure"));
    QCOMPARE(cycles.actions.published.value("etat").toString(),
             QStringLiteral("en attente : pas de mesure"));
    QVERIFY(cycles.actions.writes.isEmpty());
    // These bring the count to ten cycles, nine minutes after the first try in cycle 1.
    for (int i = 0; i < 9; ++i)
        cycles.run(NAN);
    QCOMPARE(failed.size(), 0);
    cycles.run(NAN); // ten minutes after the first try
    QCOMPARE(failed.size(), 1);
    // The waiting goes on past the limit, but the failure is not signalled again.
    cycles.run(NAN);
    QCOMPARE(failed.size(), 1);
    QVERIFY(cycles.actions.events.last().contains(QStringLiteral("non démarré : aucune mesure "
                                                                 "valide en 00:10:00")));
    // The first valid reading; the start follows in the next cycle's writes.
    cycles.run(21);
    QVERIFY(cycles.actions.writes.isEmpty());
    // The program sets out from 21, the first valid value. The failure reported before did not
    // cancel it.
    cycles.run(21);
    QCOMPARE(cycles.actions.events.filter(QStringLiteral("démarré depuis 21.0 °C")).size(), 1);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{21}));
}

// A target that someone else writes, two readings in a row, suspends the
// program and reports "consigne_externe"; "Reprendre" clears it.
void ProgramTest::partExternalChange_data()
{
    QTest::addColumn<QList<double>>("targets"); // read back after each cycle; NaN: the written one
    QTest::addColumn<bool>("manual"); // the mode is set to "Manuel" instead
    QTest::addColumn<bool>("suspended");

    QTest::newRow("two readings") << QList<double>{250, 250} << false << true;
    // Two foreign readings that are not in a row: the own target in between must restart the
    // count.
    QTest::newRow("one reading, then back") << QList<double>{250, NAN, 250} << false << false;
    // 0.04 °C is taken as the rounding of a value that went to the controller and back, and the
    // row after it has 0.06 °C, just over the tolerance.
    QTest::newRow("within 0.05 °C") << QList<double>{30.04, 30.04, 30.04} << false << false;
    QTest::newRow("0.06 °C off") << QList<double>{30.06, 30.06} << false << true;
    QTest::newRow("the mode") << QList<double>{NAN, NAN} << true << true;
}

void ProgramTest::partExternalChange()
{
    QFETCH(QList<double>, targets);
    QFETCH(bool, manual);
    QFETCH(bool, suspended);

    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    // Stops at the start of the dwell, where the program itself writes nothing: a change in the
    // target is then not its own. Even the rows of three readings leave the dwell at 15 of its 20
    // s, so "en cours" still holds at the end.
    for (int i = 0; i < 3; ++i)
        cycles.run(20.0 + 5 * i); // 30 °C: the dwell
    const qsizetype writes = cycles.actions.writes.size();
    for (const double target : targets) {
        // The value is put back after each cycle, so that a NaN in the next place means a
        // controller showing the program's own setpoint again.
        const double own = cycles.actions.target;
        if (!std::isnan(target))
            cycles.actions.target = target;
        if (manual)
            cycles.actions.mode = OperatingMode::Manual;
        cycles.run(30);
        if (!std::isnan(target))
            cycles.actions.target = own;
    }
    if (!suspended) {
        QCOMPARE(part.status().state, QStringLiteral("en cours"));
        QVERIFY(cycles.actions.conditions.isEmpty());
        return;
    }
    QCOMPARE(part.status().state, QStringLiteral("suspendu"));
    const QString text = manual
            ? QStringLiteral("Programme « Essai » suspendu : mode modifié hors de kolvane (Manuel)")
            : QStringLiteral("Programme « Essai » suspendu : consigne modifiée hors de kolvane "
                             "(%1 °C)")
                      .arg(targets.last());
    // The journal and the condition carry the same sentence, so the alarm list and the history
    // cannot tell different stories.
    QCOMPARE(cycles.actions.events.last(), text);
    QCOMPARE(cycles.actions.conditions.size(), 1);
    QCOMPARE(cycles.actions.conditions.first().kind, QStringLiteral("consigne_externe"));
    QVERIFY(cycles.actions.conditions.first().active);
    QCOMPARE(cycles.actions.conditions.first().text, text);
    // Nothing written over the other master's setpoint.
    cycles.run(30);
    // The count is the one taken before the interference: suspending wrote nothing, and neither
    // did the cycle after it.
    QCOMPARE(cycles.actions.writes.size(), writes);
    part.resumeProgram();
    cycles.run(30);
    QCOMPARE(cycles.actions.conditions.size(), 2);
    // Taking the program up again clears the condition by a second call, inactive.
    QVERIFY(!cycles.actions.conditions.last().active);
}

// A target the furnace cannot reach: "maintien_depasse" within one reading
// of duree_max, and the program as au_dela says.
void ProgramTest::partHoldOverrunReported()
{
    // The step sends the setpoint to 500 at once while the reading stays at 420, so the dwell is
    // held from its first counted cycle on and can neither progress nor release.
    const QByteArray json = programWith(
            R"({"type": "saut", "cible": 500}, {"type": "palier", "duree": "01:00:00"},
               {"type": "fin", "action": "manuel", "puissance": 0})",
            R"("maintien": {"ecart": 5, "sens": "bande", "duree_max": "00:01:00", "au_dela": "abandon"}, )");
    ProgramPart part;
    QSignalSpy failed(&part, &ProgramPart::programFailed);
    Cycles cycles(part, 5, 420);
    part.startProgram(programOf(json), {});
    int cycle = 0;
    // The bound of 40 cycles only ends the loop if the condition does not come; the count after it
    // would then fail.
    while (cycles.actions.conditions.isEmpty() && cycle < 40) {
        cycles.run(420);
        ++cycle;
    }
    // The start's cycle counts nothing, then 12 readings of 5 s.
    QCOMPARE(cycle, 13);
    const RecordingActions::Condition raised = cycles.actions.conditions.first();
    QCOMPARE(raised.kind, QStringLiteral("maintien_depasse"));
    QVERIFY(raised.active);
    // The condition's value is the time held in seconds, here exactly duree_max.
    QCOMPARE(raised.value, 60.0);
    QCOMPARE(raised.text,
             QStringLiteral("Programme « Essai » : maintien dépassé au segment 2 (palier) (plus "
                            "de 00:01:00 hors de la bande) ; le programme est abandonné."));
    QVERIFY(cycles.actions.events.contains(raised.text));
    QVERIFY(cycles.actions.events.contains(QStringLiteral(
            "Programme « Essai » abandonné : passage en Manuel à 0 % de puissance.")));
    QCOMPARE(cycles.actions.mode, OperatingMode::Manual);
    // An abandoned run counts as failed, so this signal is emitted even though its end action was
    // carried out.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(part.status().state, QStringLiteral("abandonné"));
    // The hold ended with the program: the condition falls.
    QCOMPARE(cycles.actions.conditions.size(), 2);
    QVERIFY(!cycles.actions.conditions.last().active);
}

// A furnace just slower than its ramp: holds of one reading are neither
// journaled nor published, and each longer hold has one line as it begins
// and one with its length as it ends. The program topic goes at each change
// and at most every 10 s otherwise.
void ProgramTest::partHoldWithoutChatter()
{
    const QByteArray json = programWith(R"({"type": "rampe", "cible": 300, "vitesse": 6},
                                           {"type": "palier", "duree": "00:10:00"})",
                                        R"("maintien": {"ecart": 1, "sens": "bande"}, )");
    ProgramPart part;
    QStringList states;
    // Each change of state is collected in order, which gives the number of holds shown to the
    // user independently of the journal.
    connect(&part, &ProgramPart::statusChanged, this,
            [&](const RunStatus &status) { states.append(status.state); });
    Cycles cycles(part, 5, 20);
    part.startProgram(programOf(json), {});
    // A first-order lag of 40 s: on a 6 °C/min ramp it falls 4 °C behind,
    // beyond the 1 °C band, and holds again and again.
    double pv = 20;
    int cyclesRun = 0;
    // The program becomes active only in its first cycle, hence the exception for it; the upper
    // bound keeps a program that does not finish from looping for ever.
    while ((cyclesRun == 0 || part.status().active) && cyclesRun < 20000) {
        cycles.run(pv);
        // 5 s over a lag of 40 s is an eighth of the remaining gap per cycle.
        pv += (cycles.actions.target - pv) * 0.125;
        ++cyclesRun;
    }
    QVERIFY(!part.status().active);
    int shownHolds = 0;
    // Counts entries into the waiting state, not the notifications during it: a long hold may be
    // reported many times but is one hold.
    for (qsizetype i = 1; i < states.size(); ++i)
        if (states[i] == QLatin1String("en attente")
            && states[i - 1] != QLatin1String("en attente"))
            ++shownHolds;
    const int began = cycles.actions.events.filter(QStringLiteral("en attente au segment")).size();
    const int ended = cycles.actions.events.filter(QStringLiteral("reprend après")).size();
    std::printf("chatter: %d cycles, %d holds shown, %d + %d journal lines, %d publications\n",
                cyclesRun, shownHolds, began, ended, cycles.actions.publishCount);
    QVERIFY(shownHolds > 0);
    // One line as a hold begins and one as it ends, for precisely those that were shown. A short
    // hold that slipped into the journal alone would break the equality.
    QCOMPARE(began, shownHolds);
    QCOMPARE(ended, shownHolds);
    // 5 s cycles: a publication at every change, else every other cycle at most.
    QVERIFY(cycles.actions.publishCount <= cyclesRun);
}

// Each way of taking up a run after a break of the computer, the furnace
// having cooled meanwhile; the largest setpoint step written and the soak
// kept are printed.
void ProgramTest::partResumeStrategies_data()
{
    QTest::addColumn<QByteArray>("extra"); // top-level keys
    QTest::addColumn<bool>("cumulate");
    // How long ago the run was saved.
    QTest::addColumn<int>("breakSeconds"); // negative: the clock was set back
    QTest::addColumn<double>("valueNow");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("state"); // after the resume's cycle
    QTest::addColumn<double>("firstWrite"); // NaN: none
    QTest::addColumn<double>("dwellKept"); // s of the dwell kept

    // For the rows that ask for "continuer" by name.
    const QByteArray cut(R"("reprise": "continuer", )");
    // No "reprise" key at all, so this is the default way. At 20 °C the furnace is far outside the
    // band of 3, the 600 s already soaked are lost, and the setpoint restarts from the measure.
    QTest::newRow("rampe, cooled: ramps from the measure, the dwell starts again")
            << QByteArray() << false << 3600 << 20.0
            << "reprise « rampe » ; la mesure a quitté la bande pendant la coupure : le palier "
               "recommence (00:10:00 perdues)"
            << "en cours" << 20.0 << 0.0;
    // "reprise" may also be an object with a rate. The dwell's own "cumuler" keeps the 600 s
    // although the furnace cooled just as much as in the row before.
    QTest::newRow("rampe at its own rate, cumuler")
            << QByteArray(R"("reprise": {"mode": "rampe", "vitesse": 2}, )") << true << 3600 << 20.0
            << "le palier cumule (00:10:00 conservées)"
            << "en cours" << 20.0 << 600.0;
    // 198 is within 3 °C of 200, so the setpoint may return to 200 in one write and the time
    // soaked still counts.
    QTest::newRow("continuer, still hot: the setpoint as it was")
            << cut << false << 60 << 198.0 << "reprise « continuer » ; palier : 00:10:00 conservées"
            << "en cours" << 200.0 << 600.0;
    // Even "continuer" does not write 200 to a furnace at 100: outside the band it sets out from
    // the measure, and the dwell begins afresh.
    QTest::newRow("continuer, cooled: a ramp, not a step")
            << cut << false << 3600 << 100.0 << "reprise « continuer »"
            << "en cours" << 100.0 << 0.0;
    QTest::newRow("attendre: nothing written") << QByteArray(R"("reprise": "attendre", )") << false
                                               << 3600 << 150.0 << "reprise « attendre »"
                                               << "suspendu" << double(NAN) << 0.0;
    // The end action runs at once: the program's "fin" asks for a setpoint of 20.
    QTest::newRow("abandon: the end action") << QByteArray(R"("reprise": "abandon", )") << false
                                             << 3600 << 150.0 << "reprise « abandon »"
                                             << "abandonné" << 20.0 << 0.0;
    // One minute is below coupure_max, which takes precedence over "attendre".
    QTest::newRow("coupure_max: a short break continues whatever the mode")
            << QByteArray(R"("reprise": "attendre", "coupure_max": "00:05:00", )") << false << 60
            << 199.0 << "reprise « continuer » (coupure plus courte que 00:05:00)"
            << "en cours" << 200.0 << 600.0;
    // Three hours exceed coupure_abandon, so the run is given up although the furnace is still hot
    // and no mode was asked for.
    QTest::newRow("coupure_abandon: a long break is scrap")
            << QByteArray(R"("coupure_abandon": "02:00:00", )") << false << 3 * 3600 << 199.0
            << "reprise « abandon » (coupure plus longue que 02:00:00)"
            << "abandonné" << 20.0 << 0.0;
    // The file is dated an hour ahead of the clock. The break is taken as zero, not as negative,
    // and thus falls under coupure_max.
    QTest::newRow("the clock set back: a break of zero")
            << QByteArray(R"("reprise": "attendre", "coupure_max": "00:05:00", )") << false << -3600
            << 200.0 << "coupure de 00:00:00"
            << "en cours" << 200.0 << 600.0;
}

void ProgramTest::partResumeStrategies()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, cumulate);
    QFETCH(int, breakSeconds);
    QFETCH(double, valueNow);
    QFETCH(QString, said);
    QFETCH(QString, state);
    QFETCH(double, firstWrite);
    QFETCH(double, dwellKept);

    const QByteArray dwell = cumulate
            ? R"({"type": "palier", "duree": "00:30:00", "palier_interrompu": "cumuler"})"
            : R"({"type": "palier", "duree": "00:30:00"})";
    // The run is built by hand as it would stand 600 s into the dwell's 1800, so each row starts
    // from the same point without playing the ramp first.
    SavedRun run;
    run.program = programOf(
            programWith(R"({"type": "rampe", "cible": 200, "vitesse": 10}, )" + dwell
                                + R"(, {"type": "fin", "action": "consigne", "valeur": 20})",
                        extra + R"("maintien": {"ecart": 3, "sens": "bande"}, )"));
    run.state.segment = 1;
    run.state.segmentStart = 200;
    run.state.timeInSegment = 600;
    run.processValue = 200.5;
    // A negative break moves the date into the future, which is what a clock set back looks like
    // from the file.
    run.savedAt = QDateTime::currentDateTime().addSecs(-breakSeconds);
    QString error;
    // Written where resumeSaved() will look for it, before the part exists.
    QVERIFY(saveRun(run, savedRunPath, &error));

    ProgramPart part;
    QSignalSpy failed(&part, &ProgramPart::programFailed);
    Cycles cycles(part, 5, valueNow);
    cycles.actions.target = 200.0; // the controller kept its last setpoint
    part.resumeSaved();
    cycles.run(valueNow);
    const QString all = cycles.actions.events.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(said), qPrintable(all));
    QVERIFY2(all.contains(
                     QStringLiteral("coupure de %1").arg(durationText(std::max(breakSeconds, 0)))),
             qPrintable(all));
    QVERIFY(all.contains(QStringLiteral("mesure 200.5 °C à la coupure, %1 °C à la reprise")
                                 .arg(valueNow, 0, 'f', 1)));
    QCOMPARE(part.status().state, state);
    // The remark about the clock has to appear in exactly the row with a negative break and in
    // none of the others.
    QCOMPARE(breakSeconds < 0, all.contains(QStringLiteral("l'horloge du système est en arrière")));
    const QList<double> setpoints = cycles.actions.setpoints();
    // "attendre" leaves the program suspended: no write at all, so there is no path to follow
    // further.
    if (std::isnan(firstWrite)) {
        QVERIFY(setpoints.isEmpty());
        return;
    }
    QVERIFY(!setpoints.isEmpty());
    QVERIFY2(std::abs(setpoints.first() - firstWrite) < 0.01,
             qPrintable(QString::number(setpoints.first())));
    // An abandoned run has made its last write and is reported as failed; the path below applies
    // only to a run that goes on.
    if (state == QStringLiteral("abandonné")) {
        QCOMPARE(failed.size(), 1);
        return;
    }
    // On to the end, the furnace 1 °C behind the setpoint written: no step
    // beyond the band, and the dwell's time at temperature after the resume.
    double biggestStep = std::abs(setpoints.first() - valueNow);
    double previous = setpoints.first();
    int atTemperature = 0;
    for (int i = 0; i < 2000 && part.status().active; ++i) {
        // Inside the band of 3, so no hold slows the rest of the run, but not exactly on the
        // setpoint either.
        const double pv = cycles.actions.target - 1.0;
        cycles.run(pv);
        const double now = cycles.actions.target;
        // The end action's setpoint is no step of the program's path.
        if (part.status().active)
            biggestStep = std::max(biggestStep, std::abs(now - previous));
        previous = now;
        // status() counts segments from 0, so 1 is the dwell. Its time counts here only while the
        // reading is within 3 °C of 200; a dwell that ran during the climb back would fall short.
        if (part.status().segment == 1 && std::abs(pv - 200) <= 3)
            atTemperature += 5;
    }
    QVERIFY(!part.status().active);
    // 3 °C is the band: the largest move the resume may make in one write.
    QVERIFY2(biggestStep <= 3.0, qPrintable(QString::number(biggestStep)));
    // The dwell's 30 min, less what was kept, all of it in the band.
    QVERIFY2(atTemperature >= 1800 - dwellKept - 5, qPrintable(QString::number(atTemperature)));
    std::printf("resume [%s]: largest step %.2f °C, soak %.1f of %.1f min at temperature after "
                "the resume (%.1f kept)\n",
                QTest::currentDataTag(), biggestStep, atTemperature / 60.0, 30.0, dwellKept / 60.0);
}

// "Reprendre" ramps from the controller's target to the program's setpoint
// at the segment's rate, never a step, unless it lies within the band.
void ProgramTest::partResumeRampsFromTheTarget()
{
    ProgramPart part;
    Cycles cycles(part, 6, 130);
    part.startProgram(programOf(programWith(R"({"type": "saut", "cible": 142},
                                               {"type": "palier", "duree": "01:00:00"})")),
                      {});
    // Starts the program and passes the step, so 142 is on the controller and the dwell has begun.
    cycles.run(130);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{142}));
    part.suspendProgram();
    cycles.actions.target = 130; // the operator's own setpoint, by hand meanwhile
    cycles.run(135);
    // The controller now holds 130 while the program stands at 142. This program has no holdback,
    // so there is no band within which a jump would be allowed.
    part.resumeProgram();
    cycles.run(131);
    cycles.run(131);
    cycles.run(131);
    // 5 °C/min for a dwell: half a degree each 6 s.
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{142, 130, 130.5, 131}));
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » repris au segment 2 (palier), la consigne "
                           "rejoint 142 °C depuis 130 °C à 5 °C/min.")));
    // From 131 to 142 takes 22 cycles of half a degree; the rest show that the setpoint stays
    // there.
    for (int i = 0; i < 30; ++i)
        cycles.run(140);
    QCOMPARE(cycles.actions.setpoints().last(), 142.0);
    QVERIFY(cycles.actions.events.contains(QStringLiteral(
            "Programme « Essai » : consigne du programme rejointe (142 °C), le segment 2 (palier) "
            "reprend.")));

    // Within the band: at once.
    ProgramPart near;
    // The second program has a band of 3, and its target of 140 will be 2 below the setpoint.
    Cycles again(near, 6, 140);
    near.startProgram(programOf(programWith(R"({"type": "saut", "cible": 142},
                                               {"type": "palier", "duree": "01:00:00"})",
                                            R"("maintien": {"ecart": 3, "sens": "bande"}, )")),
                      {});
    again.run(140);
    near.suspendProgram();
    again.actions.target = 140;
    again.run(140);
    near.resumeProgram();
    again.run(140);
    // 142 is written again although it was also the last value sent: what counts is the 140 that
    // the controller holds.
    QCOMPARE(again.actions.setpoints(), (QList<double>{142, 142}));
}

// The wall clock (and the seconds since the start derived from it) set a
// day forward, then an hour back, mid-dwell: the steady clock alone counts.
void ProgramTest::partWallClockJumpsSpendNothing()
{
    ProgramPart part;
    // Driven without Cycles, which takes the wall clock as it is and cannot shift it.
    RecordingActions actions;
    const QDateTime start = QDateTime::currentDateTime();
    part.acquisitionStarted(start, QStringLiteral("log.txt"), actions);
    const auto cycle = [&](int i, qint64 wallShift) {
        const QDateTime when = start.addSecs(5 * i + wallShift);
        // The shift reaches the date and the seconds since the start. The last field, the steady
        // milliseconds, goes on at 5000 per cycle.
        const CycleContext context{when, start.secsTo(when), i, LinkStatus::Connected,
                                   qint64(i) * 5000};
        // Cycle 0 is a reading without writes, as in Cycles.
        if (i > 0) {
            PendingRequests none;
            part.beforeWrites(context, none, actions);
        }
        Reading reading;
        // The furnace follows perfectly, so the clock is the only thing that could disturb the
        // program.
        reading.processValue = Value::valid(actions.target);
        reading.targetSetpoint = Value::valid(actions.target);
        reading.mode = ModeValue::valid(OperatingMode::Automatic);
        part.afterReading(context, reading, actions);
    };
    cycle(0, 0);
    part.startProgram(programOf(rampThenDwell), {});
    for (int i = 1; i <= 4; ++i)
        cycle(i, 0); // 30 °C at cycle 3: 5 s into the dwell at cycle 4
    // A day ahead: counted as elapsed time, it would use up the 15 s left of the dwell at once.
    cycle(5, 86400);
    // An hour back from there, which would give a negative duration between two cycles.
    cycle(6, 86400 - 3600);
    QCOMPARE(part.status().state, QStringLiteral("en cours"));
    QCOMPARE(part.status().segment, 1);
    // Cycle 4 was 5 s into the dwell; two more cycles make 15 of 20, whatever the date said.
    QCOMPARE(part.status().timeLeft, 5.0);
    // The shift is gone, another jump of nearly a day backwards, and the dwell ends on its
    // twentieth second.
    cycle(7, 0);
    QCOMPARE(part.status().state, QStringLiteral("terminé"));
}

// No application object and no event loop: the parts are driven by direct calls, and the one child
// process is waited for by blocking.
QTEST_APPLESS_MAIN(ProgramTest)
#include "tst_core_program.moc"
