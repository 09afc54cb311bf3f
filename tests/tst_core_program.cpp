// Setpoint programs: the executor at chosen instants, the file format and
// its faults, the saved run, and the session's part driven cycle by cycle.
#include "program/executor.h"
#include "program/program.h"
#include "program/programpart.h"
#include "program/savedrun.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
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
    enum Op { Advance, Skip, Suspend, Resume, SaveAndReload };
    Op op = Advance;
    double seconds = 0.0;
    double processValue = NAN; // NaN: no value this cycle
    double setpoint = 0.0;
    QString state;
    int segment = 1; // as people count
};

Step at(double seconds, double pv, double setpoint, const char *state = "en cours", int segment = 1)
{
    return {Step::Advance, seconds, pv, setpoint, QString::fromUtf8(state), segment};
}

Step op(Step::Op op, double setpoint, const char *state, int segment)
{
    return {op, 0.0, NAN, setpoint, QString::fromUtf8(state), segment};
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void executor_data();
    void executor();
    void plannedProfile();

    void parseFaults_data();
    void parseFaults();
    void fileRoundTrip();
    void fileReadIsBounded();

    void partWritesOnlyWhatMoved();
    void partOperatorRequestSuspends();
    void partLinkLossHolds();
    void partCutWhileHeldStaysSuspended();
    void partEndActionManual();
    void partResumesSavedRun();

private:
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
    QTest::addColumn<double>("startValue");
    QTest::addColumn<QList<Step>>("steps");

    const auto program = [](const char *segments, const char *holdback = nullptr) {
        QByteArray json = R"({"format": 1, "nom": "p", )";
        if (holdback)
            json += QByteArray(R"("maintien": )") + holdback + ", ";
        return json + R"("segments": [)" + segments + "]}";
    };

    QTest::newRow("ramp at a rate, up, from the process value")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 5})") << 20.0
            << QList<Step>{at(0, 20, 20), at(60, 20, 25), at(540, 60, 70), at(359, 95, 99.9166667),
                           at(1, 99, 100, "terminé", 2)};
    QTest::newRow("ramp at a rate, down")
            << program(R"({"type": "rampe", "cible": 40, "vitesse": 2})") << 100.0
            << QList<Step>{at(600, 80, 80), at(1200, 40, 40, "terminé", 2)};
    QTest::newRow("ramp in a time, down")
            << program(R"({"type": "rampe", "cible": 200, "duree": "00:10:00"})") << 300.0
            << QList<Step>{at(300, 250, 250), at(299, 200, 200.1666667),
                           at(1, 200, 200, "terminé", 2)};
    QTest::newRow("ramp in a time, up")
            << program(R"({"type": "rampe", "cible": 80, "duree": "01:00:00"})") << 20.0
            << QList<Step>{at(900, 35, 35), at(2700, 80, 80, "terminé", 2)};
    QTest::newRow("dwell, then the time carries into the next segment")
            << program(R"({"type": "palier", "duree": "00:01:00"},
                          {"type": "rampe", "cible": 60, "vitesse": 10})")
            << 50.0
            << QList<Step>{at(30, 50, 50), at(30, 50, 50, "en cours", 2),
                           at(30, 55, 55, "en cours", 2)};
    QTest::newRow("segment boundary inside one cycle")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "palier", "duree": "00:01:00"},
                          {"type": "rampe", "cible": 40, "vitesse": 10})")
            << 20.0 << QList<Step>{at(150, 35, 35, "en cours", 3)};
    QTest::newRow("step jumps at once")
            << program(R"({"type": "saut", "cible": 150}, {"type": "palier", "duree": "00:01:00"})")
            << 20.0 << QList<Step>{at(0, 20, 150, "en cours", 2), at(60, 150, 150, "terminé", 3)};
    QTest::newRow("end keeps the last setpoint")
            << program(R"({"type": "saut", "cible": 70}, {"type": "fin"})") << 20.0
            << QList<Step>{at(0, 20, 70, "terminé", 2)};
    QTest::newRow("end goes to a setpoint")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "fin", "action": "consigne", "valeur": 80})")
            << 20.0 << QList<Step>{at(30, 25, 25), at(30, 30, 80, "terminé", 2)};
    QTest::newRow("end in manual keeps the setpoint")
            << program(R"({"type": "rampe", "cible": 30, "vitesse": 10},
                          {"type": "fin", "action": "manuel", "puissance": 0})")
            << 20.0 << QList<Step>{at(60, 30, 30, "terminé", 2)};
    QTest::newRow("holdback above: held while hotter, released when back")
            << program(R"({"type": "rampe", "cible": 50, "vitesse": 10})",
                       R"({"ecart": 5, "sens": "dessus"})")
            << 100.0
            << QList<Step>{at(60, 100, 90), at(60, 100, 90, "en attente"),
                           at(60, 96, 90, "en attente"), at(60, 94, 80),
                           at(60, 60, 70)}; // far below is inside "dessus"
    QTest::newRow("holdback below: held while colder, released when back")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 10})",
                       R"({"ecart": 5, "sens": "dessous"})")
            << 20.0
            << QList<Step>{at(60, 20, 30), at(60, 24, 30, "en attente"), at(60, 26, 40),
                           at(60, 90, 50)}; // far above is inside "dessous"
    QTest::newRow("holdback band: held on both sides")
            << program(R"({"type": "palier", "duree": "00:02:00"},
                          {"type": "rampe", "cible": 100, "vitesse": 10})",
                       R"({"ecart": 2, "sens": "bande"})")
            << 50.0
            << QList<Step>{at(60, 50, 50), at(60, 53, 50, "en attente"),
                           at(60, 47, 50, "en attente"), at(60, 51, 50, "en cours", 2),
                           at(60, 50, 60, "en cours", 2)};
    QTest::newRow("segment's holdback overrides the program's")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 10,
                           "maintien": {"ecart": 20, "sens": "bande"}})",
                       R"({"ecart": 1, "sens": "bande"})")
            << 20.0 << QList<Step>{at(60, 20, 30), at(60, 15, 40)};
    QTest::newRow("steps never hold, dwells do")
            << program(R"({"type": "saut", "cible": 200}, {"type": "palier", "duree": "00:01:00"})",
                       R"({"ecart": 1, "sens": "bande"})")
            << 20.0
            << QList<Step>{at(0, NAN, 200, "en cours", 2), at(60, 20, 200, "en attente", 2),
                           at(60, 200, 200, "terminé", 3)};
    QTest::newRow("no reading: no holdback") << program(
            R"({"type": "rampe", "cible": 100, "vitesse": 10})", R"({"ecart": 1, "sens": "bande"})")
                                             << 20.0 << QList<Step>{at(60, NAN, 30)};
    QTest::newRow("skip: the ramp's target is where the dwell stands")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 1},
                          {"type": "palier", "duree": "00:01:00"},
                          {"type": "fin", "action": "consigne", "valeur": 20})")
            << 20.0
            << QList<Step>{at(60, 21, 21), op(Step::Skip, 100, "en cours", 2),
                           at(30, 100, 100, "en cours", 2), op(Step::Skip, 20, "terminé", 3)};
    QTest::newRow("suspend stops the clock, resume goes on")
            << program(R"({"type": "rampe", "cible": 100, "vitesse": 5})") << 20.0
            << QList<Step>{at(60, 25, 25), op(Step::Suspend, 25, "suspendu", 1),
                           at(600, 25, 25, "suspendu"), op(Step::Resume, 25, "en cours", 1),
                           at(60, 30, 30)};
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

void ProgramTest::executor()
{
    QFETCH(QByteArray, json);
    QFETCH(double, startValue);
    QFETCH(QList<Step>, steps);

    const Program program = programOf(json);
    RunState state = start(program, startValue).state;
    double heldSoFar = 0.0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        switch (step.op) {
        case Step::Advance: {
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
        case Step::SaveAndReload: {
            SavedRun run{QStringLiteral("p.json"), program, state, false, {}};
            QString error;
            const std::optional<SavedRun> back = savedRunFromJson(toJson(run), &error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(back->state, state);
            QCOMPARE(back->program, program);
            state = back->state;
            break;
        }
        }
        const QByteArray where = QByteArray::number(i + 1) + "th step";
        QVERIFY2(std::abs(setpointOf(program, state) - step.setpoint) < 1e-6,
                 where + ": setpoint " + QByteArray::number(setpointOf(program, state), 'g', 9));
        QVERIFY2(stateText(state) == step.state, where + ": " + stateText(state).toUtf8());
        QVERIFY2(state.segment + 1 == step.segment,
                 where + ": segment " + QByteArray::number(state.segment + 1));
    }
    QVERIFY(state.timeHeld >= heldSoFar);
}

void ProgramTest::plannedProfile()
{
    const Program program = programOf(annealing);
    const Advance started = start(program, 20.0);
    QCOMPARE(started.events, (QList<RunEvent>{{RunEvent::Kind::SegmentStarted, 0}}));

    // 480 °C at 5 °C/min, 2 h, 3 h, a step and the end.
    const Plan plan = planOf(program, started.state);
    QCOMPARE(plan.totalSeconds, 96 * 60.0 + 7200 + 10800);
    QCOMPARE(timeLeft(program, started.state), plan.totalSeconds);
    QCOMPARE(plan.boundaries.size(), 4);
    QCOMPARE(plan.boundaries.at(0).seconds, 96 * 60.0);
    QCOMPARE(plan.points.first().setpoint, 20.0);
    QCOMPARE(plan.points.last().setpoint, 150.0);

    // Halfway through the dwell, a quarter of an hour held before.
    RunState state = advance(program, started.state, 96 * 60.0, 20.0).state;
    state = advance(program, state, 900, 480.0).state;
    QCOMPARE(stateText(state), QStringLiteral("en attente"));
    state = advance(program, state, 3600, 499.0).state;
    QCOMPARE(state.segment, 1);
    QCOMPARE(timeLeftInSegment(program, state), 3600.0);
    QCOMPARE(timeLeft(program, state), 3600.0 + 10800);
    QCOMPARE(state.timeHeld, 900.0);
}

void ProgramTest::parseFaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: the program loads

    const auto one = [](const char *segment) {
        return QByteArray(R"({"format": 1, "nom": "p", "segments": [)") + segment + "]}";
    };
    QTest::newRow("the example") << annealing << QString();
    QTest::newRow("more keys than known")
            << one(R"({"type": "saut", "cible": 10, "note": "x"})") << QString();
    QTest::newRow("not JSON") << QByteArray("{\"format\": 1,") << "n'est pas du JSON valide";
    QTest::newRow("an array") << QByteArray("[]") << "doit contenir un objet JSON";
    QTest::newRow("unknown format") << QByteArray(R"({"format": 2, "nom": "p", "segments": []})")
                                    << "Programme : le champ « format » doit valoir 1";
    QTest::newRow("no name") << QByteArray(R"({"format": 1, "segments": [{"type": "fin"}]})")
                             << "Programme : le champ « nom » doit être un texte non vide";
    QTest::newRow("no segments") << QByteArray(R"({"format": 1, "nom": "p", "segments": []})")
                                 << "le champ « segments » doit être une liste";
    QTest::newRow("unknown kind")
            << QByteArray(R"({"format": 1, "nom": "p", "segments": [{"type": "saut", "cible": 1},
                            {"type": "plateau"}]})")
            << "Segment 2 : le champ « type » doit valoir \"rampe\", \"palier\", \"saut\", \"fin\"";
    QTest::newRow("ramp without target") << one(R"({"type": "rampe", "vitesse": 5})")
                                         << "Segment 1 (rampe) : le champ « cible » manque.";
    QTest::newRow("ramp with rate and time")
            << one(R"({"type": "rampe", "cible": 5, "vitesse": 5, "duree": "00:01:00"})")
            << "Segment 1 (rampe) : le champ « vitesse » et le champ « duree » s'excluent";
    QTest::newRow("ramp with neither")
            << one(R"({"type": "rampe", "cible": 5})")
            << "Segment 1 (rampe) : le champ « vitesse » ou le champ « duree » manque.";
    QTest::newRow("target beyond the controller")
            << one(R"({"type": "saut", "cible": 600})")
            << "Segment 1 (saut) : le champ « cible » doit être entre 0 et 500 °C (il vaut 600).";
    QTest::newRow("target as text") << one(R"({"type": "saut", "cible": "500"})")
                                    << "Segment 1 (saut) : le champ « cible » doit être un nombre.";
    QTest::newRow("zero rate") << one(R"({"type": "rampe", "cible": 5, "vitesse": 0})")
                               << "le champ « vitesse » doit être plus grand que 0 °C/min.";
    QTest::newRow("duration in hours")
            << one(R"({"type": "palier", "duree": "2h"})")
            << "Segment 1 (palier) : le champ « duree » doit être une durée hh:mm:ss";
    QTest::newRow("sixty minutes") << one(R"({"type": "palier", "duree": "00:60:00"})")
                                   << "le champ « duree » doit être une durée hh:mm:ss";
    QTest::newRow("zero dwell") << one(R"({"type": "palier", "duree": "00:00:00"})")
                                << "le champ « duree » doit durer plus de 00:00:00.";
    QTest::newRow("end before the last")
            << QByteArray(R"({"format": 1, "nom": "p", "segments": [{"type": "fin"},
                            {"type": "saut", "cible": 1}]})")
            << "Segment 1 (fin) : le champ « type » vaut \"fin\" : seul le dernier";
    QTest::newRow("end setpoint without value") << one(R"({"type": "fin", "action": "consigne"})")
                                                << "Segment 1 (fin) : le champ « valeur » manque.";
    QTest::newRow("end power above 100")
            << one(R"({"type": "fin", "action": "manuel", "puissance": 150})")
            << "le champ « puissance » doit être entre 0 et 100 %";
    QTest::newRow("unknown end action") << one(R"({"type": "fin", "action": "arret"})")
                                        << "le champ « action » doit valoir \"maintenir\"";
    QTest::newRow("unknown holdback sense")
            << one(R"({"type": "palier", "duree": "00:01:00",
                       "maintien": {"ecart": 2, "sens": "autour"}})")
            << "Segment 1 (palier), « maintien » : le champ « sens » doit valoir \"dessus\"";
    QTest::newRow("negative holdback")
            << QByteArray(R"({"format": 1, "nom": "p", "maintien": {"ecart": -1, "sens": "bande"},
                            "segments": [{"type": "fin"}]})")
            << "Programme, « maintien » : le champ « ecart » doit être entre 0 et";
    QTest::newRow("holdback on a step")
            << one(R"({"type": "saut", "cible": 1, "maintien": {"ecart": 2, "sens": "bande"}})")
            << "le champ « maintien » ne s'applique qu'aux rampes et aux paliers.";
}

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
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
}

void ProgramTest::fileRoundTrip()
{
    const Program program = programOf(annealing);
    QCOMPARE(program.segments.size(), 5);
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
    bad.segments[1].durationSeconds = 0;
    QVERIFY(!save(bad, path, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Segment 2 (palier) : le champ « duree »")),
             qPrintable(error));
    QCOMPARE(*load(path).program, program);
}

void ProgramTest::fileReadIsBounded()
{
    QVERIFY(QDir().mkpath(folder));
    writeBytes(folder + "/big.json", QByteArray(maximumFileBytes + 1, ' '));
    QVERIFY(::mkfifo(qPrintable(folder + "/fifo.json"), 0600) == 0);
    writeBytes(folder + "/bad.json", R"({"format": 1, "nom": "p", "segments": [{"type": "x"}]})");

    for (const char *name : {"big.json", "fifo.json", "missing.json", "bad.json"}) {
        const ParseResult loaded = load(folder + "/" + name);
        QVERIFY2(!loaded.program, name);
        QVERIFY2(!loaded.error.isEmpty(), name);
    }
    QVERIFY(load(folder + "/bad.json")
                    .error.startsWith(QStringLiteral("Programme bad.json : Segment 1 : le champ "
                                                     "« type »")));
}

namespace {

// What the session would do with the part's requests: every write taken
// (unless told otherwise), every event and message kept.
class RecordingActions : public SessionActions
{
public:
    struct Write
    {
        RequestKind kind;
        double value;
    };

    RequestResult writeMode(OperatingMode mode) override
    {
        return record(RequestKind::Mode, mode == OperatingMode::Manual ? 2 : 1);
    }
    RequestResult writeSetpoint(double value) override
    {
        return record(RequestKind::Setpoint, value);
    }
    RequestResult writeOutput(double value) override { return record(RequestKind::Output, value); }
    void event(const QString &kind, const QString &text) override
    {
        QCOMPARE(kind, QStringLiteral("programme"));
        events.append(text);
    }
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override
    {
        QCOMPARE(subtopic, QStringLiteral("program"));
        QVERIFY(retain);
        published = QJsonDocument::fromJson(payload).object();
    }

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
    bool refuse = false;

private:
    RequestResult record(RequestKind kind, double value)
    {
        writes.append({kind, value});
        return {kind, value, refuse ? WriteOutcome::Rejected : WriteOutcome::Done};
    }
};

// Runs a part the way the session does, a cycle each `delay` seconds.
class Cycles
{
public:
    explicit Cycles(ProgramPart &part, int delay = 5) : m_part(part), m_delay(delay)
    {
        m_part.acquisitionStarted(QDateTime::currentDateTime(), QStringLiteral("log.txt"), actions);
        reading(0, 20.0);
    }

    // One cycle: the writes, then the reading with pv (NaN: no reply).
    void run(double pv, PendingRequests requests = {}, LinkStatus link = LinkStatus::Connected)
    {
        ++m_cycle;
        const CycleContext context{QDateTime::currentDateTime(), qint64(m_cycle) * m_delay, m_cycle,
                                   link};
        m_part.beforeWrites(context, requests, actions);
        reading(m_cycle, pv, link);
    }

    RecordingActions actions;

private:
    void reading(qint32 cycle, double pv, LinkStatus link = LinkStatus::Connected)
    {
        Reading reading;
        reading.processValue = std::isnan(pv) ? Value::error() : Value::valid(pv);
        m_part.afterReading({QDateTime::currentDateTime(), qint64(cycle) * m_delay, cycle, link},
                            reading, actions);
    }

    ProgramPart &m_part;
    int m_delay;
    qint32 m_cycle = 0;
};

const QByteArray rampThenDwell = R"({"format": 1, "nom": "Essai",
  "segments": [{"type": "rampe", "cible": 30, "vitesse": 60},
               {"type": "palier", "duree": "00:00:20"},
               {"type": "fin", "action": "manuel", "puissance": 0}]})";

} // namespace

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
    QCOMPARE(cycles.actions.published.value("segment").toInt(), 2);
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("en cours"));
    QCOMPARE(cycles.actions.published.value("restant_s").toInt(), 10);

    // A write the controller refused goes again at the next cycle.
    ProgramPart refused;
    Cycles again(refused);
    refused.startProgram(programOf(rampThenDwell), {});
    again.run(20);
    again.run(25);
    again.actions.refuse = true;
    again.run(30);
    again.actions.refuse = false;
    again.run(30);
    again.run(30);
    QCOMPARE(again.actions.setpoints(), (QList<double>{20, 25, 30, 30}));
}

void ProgramTest::partOperatorRequestSuspends()
{
    ProgramPart part;
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    cycles.run(20);
    PendingRequests operatorSetpoint;
    operatorSetpoint.setpoint = 42.0;
    cycles.run(25, operatorSetpoint);
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » suspendu : l'opérateur a demandé une consigne.")));
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("suspendu"));

    // The suspended time did not count.
    part.resumeProgram();
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25}));
    cycles.run(25);
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20, 25, 30}));

    PendingRequests operatorMode;
    operatorMode.mode = OperatingMode::Manual;
    cycles.run(25, operatorMode);
    QVERIFY(cycles.actions.events.last().endsWith(QStringLiteral("un changement de mode.")));
}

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
    QCOMPARE(cycles.actions.events.filter(QStringLiteral("en attente : pas de mesure")).size(), 1);
    // Held until a reading came back, then the ramp goes on: the held
    // time did not count.
    cycles.run(22);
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
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{20}));
}

void ProgramTest::partEndActionManual()
{
    ProgramPart part;
    QSignalSpy ended(&part, &ProgramPart::programEnded);
    Cycles cycles(part);
    part.startProgram(programOf(rampThenDwell), {});
    for (int i = 0; i < 8; ++i)
        cycles.run(30);
    QCOMPARE(ended.size(), 1);
    const QList<RecordingActions::Write> &writes = cycles.actions.writes;
    QCOMPARE(writes.size(), 5);
    QCOMPARE(writes.at(3).kind, RequestKind::Output);
    QCOMPARE(writes.at(3).value, 0.0);
    QCOMPARE(writes.at(4).kind, RequestKind::Mode);
    QCOMPARE(writes.at(4).value, 2.0);
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » terminé : passage en Manuel à 0 % de puissance.")));
    QCOMPARE(cycles.actions.published.value("etat").toString(), QStringLiteral("terminé"));
    QString error;
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
    QVERIFY(error.isEmpty());
}

void ProgramTest::partResumesSavedRun()
{
    {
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
    QCOMPARE(saved->state.timeInSegment, 5.0);

    ProgramPart part;
    Cycles cycles(part);
    part.resumeSaved();
    cycles.run(30);
    QVERIFY(cycles.actions.events.contains(
            QStringLiteral("Programme « Essai » repris au segment 2 (palier), après 00:00:05 de "
                           "ce segment.")));
    // 15 s of the dwell left, the resume's cycle counting none.
    QCOMPARE(cycles.actions.setpoints(), (QList<double>{30}));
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
    stopped.stopProgram();
    more.run(20);
    QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
    QVERIFY(more.actions.events.last().contains(QStringLiteral("la consigne reste à 20 °C")));
}

QTEST_APPLESS_MAIN(ProgramTest)
#include "tst_core_program.moc"
