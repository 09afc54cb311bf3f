// The "Programme" tab driven as an operator would, with clicks and keys:
// a program built, saved, loaded again, run, suspended and resumed through
// the session's part; and the planned profile it puts on "Courbes".
#include "program/programpart.h"
#include "programtab/programtab.h"
#include "programtab/programtrendfeed.h"
#include "support/questionbox.h"
#include "support/scratchfiles.h"
#include "trend/trendoverlays.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <qcustomplot.h>

using namespace program;

namespace {

// Takes every write; the tab's test needs no controller.
class QuietActions : public SessionActions
{
public:
    // Each write answers Done at once with the value it was given (0 for a mode), so the part
    // under test meets neither a refusal nor a write still under way.
    RequestResult writeMode(OperatingMode) override { return {RequestKind::Mode, 0, done}; }
    RequestResult writeSetpoint(double value) override
    {
        // The setpoints are kept in the order written, so a test can tell a cycle that wrote
        // nothing from one that wrote the same value again: the list grows only on a write.
        setpoints.append(value);
        return {RequestKind::Setpoint, value, done};
    }
    RequestResult writeOutput(double value) override { return {RequestKind::Output, value, done}; }
    void event(const QString &, const QString &text) override { events.append(text); }
    void publish(const QString &, const QByteArray &, bool) override { }

    QList<double> setpoints;
    QStringList events;

private:
    static constexpr WriteOutcome done = WriteOutcome::Done;
};

} // namespace

// Drives the tab through its widgets, found by object name, and checks the result in what it
// shows, the signals it sends and the files it writes. Every test, and every row of a data-driven
// one, gets a new tab in a scratch folder from init(), so no program or file carries over.
// typeProgram() enters the common sample program through typeInCell() and chooseKind(); the tests
// of a run feed the tab RunStatus values, either by hand or from a ProgramPart stepped cycle by
// cycle.
class TestProgramTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buildSaveReload();
    void badCellIsNamed();
    void targetsWithinSetpointLimits_data();
    void targetsWithinSetpointLimits();
    void runSuspendResume();
    void plannedProfileOnTheTrend();
    void runIsDrawnFromItsOwnStart();
    void skipAndStopAskFirst_data();
    void skipAndStopAskFirst();

private:
    // Looks a widget up by object name and type together: a name that exists on a widget of
    // another type is not found either. A miss ends the whole test program through qFatal, so
    // callers use the pointer without checking it. Renaming a widget in the tab therefore means
    // changing the name here too.
    template <typename T> T *child(const char *name) const
    {
        T *found = m_tab->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    // The slots behind the button run before this returns. A button that opens a modal question
    // needs its QuestionAnswerer built beforehand, or the click would wait on the box.
    void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // Double-clicks the cell, types text and Return.
    void typeInCell(int row, int column, const QString &text);
    // downs counts presses of the Down key from the entry selected when the list opens. It equals
    // the index wanted only for a box still on its first entry, as in a row just added: 0 is a
    // ramp, 1 a dwell, 2 a step.
    void chooseKind(int row, int downs);
    void typeProgram();

    // Declared before the tab, so that it is destroyed after it. The tests name files by relative
    // paths such as config/programmes/essai.json, which are resolved in this folder.
    TemporaryCurrentDir m_dir;
    std::unique_ptr<ProgramTab> m_tab;
};

void TestProgramTab::init()
{
    // The folder comes first: the tab, from its construction on, must see the scratch folder as
    // the current one and not the folder the test was started from.
    m_dir.enter();
    m_tab = std::make_unique<ProgramTab>();
    m_tab->resize(1100, 600);
    m_tab->show();
    // Clicks are aimed at positions taken from the laid-out table, so the window has to be on
    // screen before a test begins. It is activated afterwards because the tests also give focus to
    // single fields and type into them.
    QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
    m_tab->activateWindow();
}

void TestProgramTab::cleanup()
{
    // The tab goes while the scratch folder is still current, the reverse of the order in init().
    m_tab.reset();
    m_dir.leave();
}

void TestProgramTab::typeInCell(int row, int column, const QString &text)
{
    // Works as an operator does: click the cell, open its editor with F2, replace the text,
    // confirm with Return. A check that fails in here leaves only this helper by default; the
    // calling test goes on with its next line, so the first failure reported is the one to read.
    QTableWidget *table = m_tab->segmentTable();
    const QRect cell = table->visualRect(table->model()->index(row, column));
    // visualRect() counts from the viewport's corner, not the table's, so the click goes to the
    // viewport. The two comparisons after it prove that the click landed on the cell meant, since
    // F2 edits whichever cell is current.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(table->currentRow(), row);
    QCOMPARE(table->currentColumn(), column);
    QTest::keyClick(table, Qt::Key_F2);
    // The editor the key opened; the offscreen platform does not always
    // hand it the focus after a popup.
    QLineEdit *editor = nullptr;
    // An editor closed a moment ago can still be a hidden child of the viewport, waiting for its
    // deferred deletion. Only a visible one is the editor that F2 has just opened.
    for (QLineEdit *edit : table->viewport()->findChildren<QLineEdit *>())
        if (edit->isVisible())
            editor = edit;
    QVERIFY(editor);
    // Selects what the cell held, so that the typed text replaces it: 600 typed over 30 must not
    // become 30600.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the entry in a queued call.
    QTRY_COMPARE(table->item(row, column)->text(), text);
}

void TestProgramTab::chooseKind(int row, int downs)
{
    // The kind is a combo box set into the cell, not text in an item, which is why typeInCell()
    // cannot be used for this column.
    auto kind = qobject_cast<QComboBox *>(
            m_tab->segmentTable()->cellWidget(row, ProgramTab::KindColumn));
    QTest::mouseClick(kind, Qt::LeftButton); // opens the list
    QTRY_VERIFY(kind->view()->isVisible());
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(kind->view(), Qt::Key_Down);
    // The keys go to the list and not to the box, because the open list is a window of its own.
    // Waiting for it to close keeps the next click from falling on a popup still open.
    QTest::keyClick(kind->view(), Qt::Key_Return);
    QTRY_VERIFY(!kind->view()->isVisible());
    QCOMPARE(kind->currentIndex(), downs);
}

// A ramp to 30 °C at 60 °C/min, a 20 s dwell, a step to 25 °C, the end in
// Manuel at 0 %; the whole program held in a 2 °C band.
void TestProgramTab::typeProgram()
{
    // Leaves a program that is valid under the default limits, with three rows in the table and
    // the end set by its own fields. The tests that need an error spoil one cell of it afterwards.
    QTest::mouseClick(child<QLineEdit>("programName"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>("programName"), QStringLiteral("Essai rapide"));
    auto sense = child<QComboBox>("holdbackSense");
    sense->setFocus();
    QTest::keyClick(sense, Qt::Key_End); // "bande"
    auto deviation = child<QDoubleSpinBox>("holdbackDeviation");
    deviation->setFocus();
    // Marks the number already there, so that 2 replaces it. The Tab that follows moves the focus
    // away, which ends the entry in the spin box.
    QTest::keyClick(deviation, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(deviation, QStringLiteral("2"));
    QTest::keyClick(deviation, Qt::Key_Tab);

    // Each click adds a row at the bottom, which is why the row numbers below run 0, 1, 2. Row 0
    // needs no chooseKind(), as a new row starts as a ramp.
    click("addSegment");
    typeInCell(0, ProgramTab::TargetColumn, QStringLiteral("30"));
    typeInCell(0, ProgramTab::RateColumn, QStringLiteral("60"));
    click("addSegment");
    chooseKind(1, 1);
    typeInCell(1, ProgramTab::DurationColumn, QStringLiteral("00:00:20"));
    click("addSegment");
    chooseKind(2, 2);
    typeInCell(2, ProgramTab::TargetColumn, QStringLiteral("25"));

    auto end = child<QComboBox>("endAction");
    end->setFocus();
    QTest::keyClick(end, Qt::Key_End); // "passer en Manuel"
    auto power = child<QDoubleSpinBox>("endValue");
    // The unit shows that the choice of end has reached the value field: it now takes a power in
    // percent and no longer a temperature.
    QCOMPARE(power->suffix(), QStringLiteral(" %"));
}

void TestProgramTab::buildSaveReload()
{
    typeProgram();
    QString error;
    // This first result is the reference: after moving rows, saving, and loading back, the program
    // must compare equal to it as a whole.
    const std::optional<Program> built = m_tab->editedProgram(&error);
    QVERIFY2(built, qPrintable(error));
    // One more than the rows of the table: the end, set by its own fields, becomes the last
    // segment.
    QCOMPARE(built->segments.size(), 4);
    QCOMPARE(built->holdback, (Holdback{2, HoldbackSense::Band}));
    QCOMPARE(built->segments.at(0).rate, 60.0);
    QCOMPARE(built->segments.at(1).kind, SegmentKind::Dwell);
    QCOMPARE(built->segments.at(1).durationSeconds, 20);
    QCOMPARE(built->segments.at(2).kind, SegmentKind::Step);
    QCOMPARE(built->segments.at(3).action, EndAction::Manual);
    // The ramp from 20 to 30 °C at 60 °C/min takes 10 s, the dwell 20 s and the step no time,
    // which makes 30 s.
    QVERIFY2(child<QLabel>("totalTime")
                     ->text()
                     .startsWith(QStringLiteral("Durée totale : "
                                                "00:00:30")),
             qPrintable(child<QLabel>("totalTime")->text()));
    QCOMPARE(m_tab->profileChart()->graph(0)->dataCount(), 4); // 20, 30, 30, then 25 °C

    // Moved down and back up, the ramp is the same ramp.
    QTableWidget *table = m_tab->segmentTable();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 1)).center());
    // The row is not clicked again between the two moves. moveUp brings the ramp back only because
    // the selection follows the row that moved; if it stayed on row 0, the program would remain in
    // the changed order.
    click("moveDown");
    QCOMPARE(m_tab->editedProgram(&error)->segments.at(1).rate, 60.0);
    click("moveUp");
    QCOMPARE(*m_tab->editedProgram(&error), *built);

    auto file = child<QComboBox>("programFile");
    QTest::mouseClick(file->lineEdit(), Qt::LeftButton);
    QTest::keyClicks(file->lineEdit(), QStringLiteral("essai"));
    click("saveButton");
    QVERIFY2(QFile::exists(QStringLiteral("config/programmes/essai.json")),
             qPrintable(child<QLabel>("programMessage")->text()));
    // Reads the file with load() and not through the tab, so a mistake made alike in the tab's
    // saving and loading would still show.
    QCOMPARE(*load(QStringLiteral("config/programmes/essai.json")).program, *built);

    // A row removed, then the file loaded back over it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(1, 1)).center());
    // Takes out the dwell, so that the table differs from the file. Loading must then give three
    // rows: the file's rows replace the two left over and are not added to them.
    click("removeSegment");
    QCOMPARE(table->rowCount(), 2);
    file->lineEdit()->selectAll();
    QTest::keyClicks(file->lineEdit(), QStringLiteral("essai.json"));
    click("loadButton");
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(*m_tab->editedProgram(&error), *built);
    QCOMPARE(child<QLabel>("programMessage")->text(),
             QStringLiteral("Programme chargé depuis config/programmes/essai.json."));
}

void TestProgramTab::badCellIsNamed()
{
    typeProgram();
    auto file = child<QComboBox>("programFile");
    QTest::keyClicks(file->lineEdit(), QStringLiteral("essai"));
    click("saveButton");
    // The bytes of a good save, kept to prove later that a refused save leaves the file as it was
    // and does not empty or rewrite it.
    const QByteArray saved = readBytes(QStringLiteral("config/programmes/essai.json"));
    QVERIFY(!saved.isEmpty());

    typeInCell(1, ProgramTab::DurationColumn, QStringLiteral("20 s"));
    // The wrong entry stays in the cell as typed, for the operator to correct; it is not put back
    // to the previous value.
    QCOMPARE(m_tab->segmentTable()->item(1, ProgramTab::DurationColumn)->text(), "20 s");
    QCOMPARE(child<QLabel>("programMessage")->text(),
             QStringLiteral("Segment 2 : la durée doit s'écrire hh:mm:ss (par exemple 02:00:00)."));
    click("saveButton");
    QCOMPARE(readBytes(QStringLiteral("config/programmes/essai.json")), saved);
    QSignalSpy started(m_tab.get(), &ProgramTab::startRequested);
    click("startButton");
    QCOMPARE(started.size(), 0);

    // The target is spoiled while the duration of row 1 is still wrong, and the duration is then
    // mended. The message must move on to the one error left, 600 °C being above the default
    // maximum of 500 °C.
    typeInCell(0, ProgramTab::TargetColumn, QStringLiteral("600"));
    typeInCell(1, ProgramTab::DurationColumn, QStringLiteral("00:00:20"));
    QVERIFY2(child<QLabel>("programMessage")
                     ->text()
                     .startsWith(QStringLiteral("Segment 1 (rampe) : le champ « cible » doit "
                                                "être entre 0 et 500 °C")),
             qPrintable(child<QLabel>("programMessage")->text()));

    // A file name may not leave the programs' folder.
    file->lineEdit()->selectAll();
    QTest::keyClicks(file->lineEdit(), QStringLiteral("../evil"));
    // Mends the last wrong cell first, so that the file name is the only reason left to refuse the
    // save. Taken from config/programmes, the name ../evil would lead to config/evil.json, the
    // path checked next.
    typeInCell(0, ProgramTab::TargetColumn, QStringLiteral("30"));
    click("saveButton");
    QVERIFY(!QFile::exists(QStringLiteral("config/evil.json")));
    QVERIFY(child<QLabel>("programMessage")->text().contains(QStringLiteral("aucun dossier")));
}

// The targets the editor and the files take are the instrument's
// setpoints (config_liaison.ini): each edge, just outside, and 850 °C.
void TestProgramTab::targetsWithinSetpointLimits_data()
{
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    // Five targets for each of two maxima, ten rows in all. 850 °C is the one whose verdict
    // depends on the instrument: refused up to 500, accepted up to 1200. Targets stay text because
    // they are typed as such and quoted as such in the refusal; the one just above is built as 500
    // followed by .1, giving 500.1.
    for (double maximum : {500.0, 1200.0}) {
        const QString top = QString::number(maximum);
        QTest::addRow("0-%g, 0", maximum) << maximum << QStringLiteral("0") << true;
        QTest::addRow("0-%g, -0.1", maximum) << maximum << QStringLiteral("-0.1") << false;
        QTest::addRow("0-%g, %g", maximum, maximum) << maximum << top << true;
        QTest::addRow("0-%g, just above", maximum) << maximum << top + ".1" << false;
        QTest::addRow("0-%g, 850", maximum) << maximum << QStringLiteral("850") << (maximum > 850);
    }
}

void TestProgramTab::targetsWithinSetpointLimits()
{
    QFETCH(double, maximum);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    const SetpointLimits limits{0.0, maximum};
    // Set before anything is typed, so that the entries are judged by these limits. The 30 °C that
    // typeProgram() enters lies within both ranges and is then overtyped with the target under
    // test.
    m_tab->setSetpointLimits(limits);
    typeProgram();
    typeInCell(0, ProgramTab::TargetColumn, target);
    const QString refusal = QStringLiteral("Segment 1 (rampe) : le champ « cible » doit être "
                                           "entre 0 et %1 °C (il vaut %2)")
                                    .arg(maximum)
                                    .arg(target);
    // Read before the save, to show that the refusal appears as soon as the cell is entered.
    const QString message = child<QLabel>("programMessage")->text();
    QString error;
    const std::optional<Program> built = m_tab->editedProgram(&error);
    QCOMPARE(bool(built), accepted);
    // Exactly one of the two must hold: the target is accepted, or the message opens with the
    // refusal. An accepted target with a refusal on show fails as well as a refused one without
    // it.
    QVERIFY2(message.startsWith(refusal) != accepted, qPrintable(message));

    // Saved and read back by the tab, or refused with the same words.
    auto file = child<QComboBox>("programFile");
    QTest::mouseClick(file->lineEdit(), Qt::LeftButton);
    QTest::keyClicks(file->lineEdit(), QStringLiteral("chaud"));
    click("saveButton");
    const QString path = QStringLiteral("config/programmes/chaud.json");
    // The scratch folder is new for each row, so a file here can only come from the save just
    // made.
    QCOMPARE(QFile::exists(path), accepted);
    if (accepted) {
        QCOMPARE(load(path, limits).program->segments.at(0).target, target.toDouble());
        QVERIFY2(m_tab->loadFile(QStringLiteral("chaud.json"), &error), qPrintable(error));
        QCOMPARE(*m_tab->editedProgram(&error), *built);
    } else {
        QVERIFY(child<QLabel>("programMessage")->text().startsWith(refusal));
        // A file written elsewhere with that target is refused on loading.
        writeBytes(path,
                   R"({"format": 1, "nom": "Chaud", "segments": [{"type": "rampe", "cible": )"
                           + target.toLatin1() + R"(, "vitesse": 10}, {"type": "fin"}]})");
        // The same limits apply to a file the tab did not write. The error need only contain the
        // refusal, so other words may stand before it.
        QVERIFY(!m_tab->loadFile(QStringLiteral("chaud.json"), &error));
        QVERIFY2(error.contains(refusal), qPrintable(error));
    }

    // The end's setpoint field stops at the instrument's limits.
    auto end = child<QComboBox>("endAction");
    // The action's enum value is used as the index in the list, so the entries must keep the order
    // of EndAction.
    end->setCurrentIndex(int(EndAction::Setpoint));
    QCOMPARE(child<QDoubleSpinBox>("endValue")->maximum(), maximum);
    QCOMPARE(child<QDoubleSpinBox>("endValue")->minimum(), 0.0);
}

void TestProgramTab::runSuspendResume()
{
    ProgramPart part;
    QuietActions actions;
    // The tab and the part know each other only through these connections: requests go from the
    // tab to the part, and the status comes back. All live on one thread, so the labels can be
    // read as soon as runCycle() returns.
    connect(m_tab.get(), &ProgramTab::startRequested, &part, &ProgramPart::startProgram);
    connect(m_tab.get(), &ProgramTab::suspendRequested, &part, &ProgramPart::suspendProgram);
    connect(m_tab.get(), &ProgramTab::resumeRequested, &part, &ProgramPart::resumeProgram);
    connect(&part, &ProgramPart::statusChanged, m_tab.get(), &ProgramTab::setStatus);
    qint32 cycle = 0;
    // Plays one session cycle by hand: the part first acts on what it knows, then receives the new
    // reading. The times handed over grow by 5 s a cycle however fast the test runs, so the ramp
    // at 60 °C/min rises 5 °C a cycle. Cycle 0 only reads, as nothing has been measured to act on
    // yet.
    const auto runCycle = [&](double pv) {
        const CycleContext context{QDateTime::currentDateTime(), cycle * 5, cycle,
                                   LinkStatus::Connected, qint64(cycle) * 5000};
        if (cycle > 0) {
            PendingRequests none;
            part.beforeWrites(context, none, actions);
        }
        Reading reading;
        reading.processValue = Value::valid(pv);
        part.afterReading(context, reading, actions);
        ++cycle;
    };
    part.acquisitionStarted(QDateTime::currentDateTime(), {}, actions);
    runCycle(20);

    typeProgram();
    QVERIFY(!child<QPushButton>("suspendButton")->isEnabled());
    QSignalSpy started(m_tab.get(), &ProgramTab::startRequested);
    {
        // The question names the first segment and where the setpoint goes;
        // "Annuler" starts nothing.
        QuestionAnswerer no(QStringLiteral("Annuler"));
        // The box has been answered by the time the click returns, so its title and text can be
        // compared straight away. The block ends this answerer before the one that says yes is
        // built.
        click("startButton");
        QCOMPARE(no.title(), QStringLiteral("Démarrer le programme"));
        QCOMPARE(no.text(),
                 QStringLiteral("Démarrer le programme « Essai rapide » au segment 1 (rampe) : la "
                                "consigne part de la mesure (20 °C) vers 30 °C au prochain "
                                "cycle."));
        QCOMPARE(started.size(), 0);
    }
    QuestionAnswerer yes(QStringLiteral("Démarrer"));
    click("startButton");
    QCOMPARE(started.size(), 1);
    runCycle(20);
    QCOMPARE(child<QLabel>("runName")->text(), QStringLiteral("Essai rapide"));
    QCOMPARE(child<QLabel>("runSegment")->text(), QStringLiteral("1 sur 4 : rampe"));
    QCOMPARE(child<QLabel>("runState")->text(), QStringLiteral("en cours"));
    // The ramp has 10 °C to go at 60 °C/min, so 10 s; the dwell adds 20 s, which makes 30 s in
    // all.
    QCOMPARE(child<QLabel>("runTimeLeft")->text(),
             QStringLiteral("00:00:10 dans le segment, 00:00:30 en tout"));
    QVERIFY(!child<QPushButton>("startButton")->isEnabled());
    QVERIFY(!child<QPushButton>("resumeButton")->isEnabled());

    click("suspendButton");
    runCycle(21);
    runCycle(20);
    QCOMPARE(child<QLabel>("runState")->text(), QStringLiteral("suspendu"));
    QVERIFY(child<QPushButton>("resumeButton")->isEnabled());
    QVERIFY(!child<QPushButton>("suspendButton")->isEnabled());
    // The two cycles spent suspended wrote nothing, and their 10 s do not count in the ramp
    // either: the first cycle after resuming writes 25 °C, one step on from 20, and not 35.
    QCOMPARE(actions.setpoints, (QList<double>{20}));

    // Each cycle moves on with the value the previous one measured.
    click("resumeButton");
    runCycle(25);
    QCOMPARE(child<QLabel>("runState")->text(), QStringLiteral("en cours"));
    QCOMPARE(actions.setpoints, (QList<double>{20, 25}));
    // This cycle still acts on the 25 °C read before it, which is within the band around 25, so
    // the ramp goes on to 30. The 20 °C it reads itself counts from the next cycle on.
    runCycle(20);
    QCOMPARE(actions.setpoints, (QList<double>{20, 25, 30}));
    // Held: the process at 20 °C is out of the 2 °C band around 30 °C,
    // shown once it lasted two readings.
    runCycle(20);
    QCOMPARE(child<QLabel>("runState")->text(), QStringLiteral("en cours"));
    runCycle(20);
    QCOMPARE(actions.setpoints, (QList<double>{20, 25, 30}));
    QCOMPARE(child<QLabel>("runState")->text(), QStringLiteral("en attente"));
}

namespace {

// From a measure of 20 °C the ramp takes 80 minutes, and the dwell adds 10. The text names no end
// segment, and the tests that use it count two segments.
const char *const rampAndDwell = R"({"format": 1, "nom": "p", "segments": [
        {"type": "rampe", "cible": 100, "vitesse": 1},
        {"type": "palier", "duree": "00:10:00"}]})";

} // namespace

// The tab draws the run from its own start: what was written, the plan
// ahead of now, the measure over it, the held periods; not the program
// redrawn from the present measure.
void TestProgramTab::runIsDrawnFromItsOwnStart()
{
    const Program program = *parse(rampAndDwell).program;
    m_tab->setProgram(program);
    // A fixed start, so that each status and measure falls on an exact number of seconds of the
    // run.
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    RunState state = start(program, 20.0).state;
    // Builds the status for a moment of the run. The run state behind it is never moved on, so
    // each status carries the same plan, and only the time, the phase and the setpoint differ from
    // one to the next.
    const auto status = [&](int seconds, const char *phase, double setpoint) {
        RunStatus s;
        s.active = true;
        s.name = program.name;
        s.segment = 0;
        s.segmentCount = 2;
        s.segmentLabel = segmentLabel(program, 0);
        s.state = QString::fromUtf8(phase);
        s.setpoint = setpoint;
        s.when = t0.addSecs(seconds);
        s.plan = planOf(program, state);
        s.timeLeft = 3000;
        return s;
    };
    QVERIFY(!m_tab->showsRun());
    m_tab->setStatus(status(0, "en cours", 20));
    m_tab->setProcessValue(20, t0);
    m_tab->setStatus(status(60, "en cours", 21));
    m_tab->setProcessValue(20.5, t0.addSecs(60));
    m_tab->setStatus(status(120, "en attente", 22));
    m_tab->setProcessValue(20.6, t0.addSecs(120));
    // The hold goes on without a new measure. The run thus has five statuses but four measures,
    // which tells the two counts apart in the checks below.
    m_tab->setStatus(status(180, "en attente", 22));
    m_tab->setStatus(status(240, "en cours", 22));
    m_tab->setProcessValue(21.9, t0.addSecs(240));

    QVERIFY(m_tab->showsRun());
    QCOMPARE(m_tab->nowSeconds(), 240.0);
    // Counted from the first status that says en attente, at 120 s, to the first that says en
    // cours again, at 240 s.
    QCOMPARE(m_tab->heldSeconds(), 120.0);
    QCOMPARE(m_tab->measuredCount(), 4);
    QCPGraph *plan = m_tab->profileChart()->graph(0);
    // The run's written setpoints from 0 s, then the plan ahead from 240 s.
    QCOMPARE(plan->data()->at(0)->key, 0.0);
    QCOMPARE(plan->data()->at(0)->value, 20.0);
    QCOMPARE(plan->data()->at(4)->key, 240.0);
    QCOMPARE(plan->data()->at(5)->key, 240.0); // the plan's first corner, at now
    QCOMPARE(plan->dataCount(), 5 + state.segment + planOf(program, state).points.size());
    QCPGraph *measured = m_tab->profileChart()->graph(1);
    QCOMPARE(measured->data()->at(3)->key, 240.0);
    QCOMPARE(measured->data()->at(3)->value, 21.9);
    QVERIFY(m_tab->profileChart()->xAxis->range().contains(240));
    QCOMPARE(m_tab->profileChart()->xAxis->range().lower, 0.0);
    QVERIFY2(
            child<QLabel>("totalTime")->text().contains(QStringLiteral("dont 00:02:00 en attente")),
            qPrintable(child<QLabel>("totalTime")->text()));

    // A clock set back never draws the measure before the start.
    m_tab->setProcessValue(22, t0.addSecs(-30));
    QCOMPARE(measured->data()->at(4)->key, 0.0);

    // Over: the editor's profile again, drawn from the measure.
    RunStatus over = status(300, "arrêté", 22);
    // The end of a run is told by active alone; the plan and setpoint are still filled in, and the
    // tab must drop the run all the same.
    over.active = false;
    m_tab->setStatus(over);
    QVERIFY(!m_tab->showsRun());
    QCOMPARE(m_tab->profileChart()->graph(1)->dataCount(), 0);
}

void TestProgramTab::skipAndStopAskFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    // The question is the same whether it is then confirmed or cancelled, so each text serves two
    // rows. Its 42.5 °C is the setpoint the test puts in the status.
    const QString skip = QStringLiteral(
            "Sauter le segment 1 (rampe) du programme « p » : le segment suivant commence tout "
            "de suite depuis la consigne actuelle (42.5 °C).");
    const QString stop = QStringLiteral("Arrêter le programme « p » au segment 1 (rampe) : la "
                                        "consigne reste à 42.5 °C, le programme ne reprendra pas.");
    QTest::newRow("skip") << "skipButton"
                          << "Sauter"
                          << "Sauter le segment" << skip << true;
    QTest::newRow("skip cancelled") << "skipButton"
                                    << "Annuler"
                                    << "Sauter le segment" << skip << false;
    QTest::newRow("stop") << "stopButton"
                          << "Arrêter"
                          << "Arrêter le programme" << stop << true;
    QTest::newRow("stop cancelled") << "stopButton"
                                    << "Annuler"
                                    << "Arrêter le programme" << stop << false;
}

void TestProgramTab::skipAndStopAskFirst()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, sent);
    const Program program = *parse(rampAndDwell).program;
    RunStatus status;
    status.active = true;
    status.name = program.name;
    status.segmentCount = 2;
    status.segmentLabel = segmentLabel(program, 0);
    status.state = QStringLiteral("en cours");
    status.setpoint = 42.5;
    status.when = QDateTime::currentDateTime();
    status.plan = planOf(program, start(program, 42.5).state);
    // A status is enough to make the tab show a run; no part is connected, so the signals counted
    // below come from the clicks alone.
    m_tab->setStatus(status);
    QSignalSpy skipped(m_tab.get(), &ProgramTab::skipRequested);
    QSignalSpy stopped(m_tab.get(), &ProgramTab::stopRequested);
    QuestionAnswerer answerer(answer);
    click(button.toLatin1().constData());
    QCOMPARE(answerer.title(), title);
    QCOMPARE(answerer.text(), text);
    // The sum shows that the other button's signal did not go out as well; the next line shows
    // that the one sent was the right one.
    QCOMPARE(skipped.size() + stopped.size(), sent ? 1 : 0);
    QCOMPARE((button == QLatin1String("skipButton") ? skipped : stopped).size(), sent ? 1 : 0);
}

void TestProgramTab::plannedProfileOnTheTrend()
{
    // Each of the three is given the one before it by pointer, so the order of declaration
    // matters: they are destroyed in reverse, the chart last.
    QCustomPlot chart;
    TrendOverlays overlays(&chart);
    ProgramTrendFeed feed(&overlays);

    const Program program = *parse(R"({"format": 1, "nom": "p", "segments": [
        {"type": "rampe", "cible": 100, "vitesse": 1},
        {"type": "palier", "duree": "00:10:00"}]})")
                                     .program;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    RunStatus status;
    status.active = true;
    status.name = program.name;
    status.state = QStringLiteral("en cours");
    status.when = t0;
    status.plan = planOf(program, start(program, 20.0).state);
    feed.update(status);
    QCOMPARE(overlays.plannedGraph()->dataCount(), status.plan.points.size());
    QCOMPARE(overlays.plannedGraph()->data()->at(0)->key, 1'800'000'000.0);
    // The trend runs on absolute time in seconds, so the plan is shifted to the time of the
    // status. From 20 to 100 °C at 1 °C/min is 80 minutes, or 4800 s after the start.
    QCOMPARE(overlays.plannedGraph()->data()->at(1)->key, 1'800'000'000.0 + 80 * 60);
    QCOMPARE(overlays.plannedGraph()->data()->at(1)->value, 100.0);
    QCOMPARE(overlays.plannedGraph()->pen().style(), Qt::DashLine);
    QCOMPARE(overlays.boundaryCount(), 2);
    QCOMPARE(overlays.heldPeriodCount(), 0);

    status.state = QStringLiteral("en attente");
    status.when = t0.addSecs(60);
    feed.update(status);
    status.when = t0.addSecs(120);
    feed.update(status);
    status.state = QStringLiteral("en cours");
    status.when = t0.addSecs(180);
    feed.update(status);
    // One period from the first held status, at 60 s, to the first running one, at 180 s. The
    // status at 120 s prolongs it and does not open a second.
    QCOMPARE(feed.heldPeriods(), (QList<QPointF>{{1'800'000'060.0, 1'800'000'180.0}}));
    QCOMPARE(overlays.heldPeriodCount(), 1);

    status.active = false;
    feed.update(status);
    QCOMPARE(overlays.plannedGraph()->dataCount(), 0);
    QCOMPARE(overlays.boundaryCount(), 0);
    QCOMPARE(overlays.heldPeriodCount(), 1); // the past holds stay drawn
}

// The tab is made of widgets, which need a full QApplication; this macro creates one.
QTEST_MAIN(TestProgramTab)
#include "tst_programtab.moc"
