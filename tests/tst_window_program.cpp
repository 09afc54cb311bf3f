// The window's programs: the question at start when the data folder holds
// an interrupted run, and a program started from the "Programme" tab that
// writes through the session to the simulated controller and shows its plan
// on "Courbes".
#include "app/kolvane.h"
#include "program/programpart.h"
#include "programtab/loaddialog.h"
#include "record/runrecord.h"
#include "program/savedrun.h"
#include "programtab/programtab.h"
#include "sim/ptyserver.h"
#include "support/questionbox.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <QTextEdit>

#include <cmath>

#include <memory>

using namespace program;

namespace {

const QByteArray twoSegments = R"({"format": 1, "nom": "Recuit",
    "segments": [{"type": "rampe", "cible": 60, "vitesse": 1},
                 {"type": "palier", "duree": "01:00:00"}]})";

QList<double> setpointsOf(const ControllerModel &model)
{
    QList<double> values;
    for (const ControllerModel::JournalEntry &entry : model.journal())
        if (entry.firstRegister == modbus::registerOf(modbus::Parameter::TargetSetpoint))
            values.append(entry.value);
    return values;
}

QCPGraph *plannedGraph(const TrendTab &trend)
{
    for (int i = 0; i < trend.chart()->graphCount(); ++i)
        if (trend.chart()->graph(i)->name() == QStringLiteral("Consigne prévue (°C)"))
            return trend.chart()->graph(i);
    return nullptr;
}

} // namespace

class TestWindowProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void interruptedRunIsOffered_data();
    void interruptedRunIsOffered();
    void runFromTheTab();

private:
    std::unique_ptr<KOLVANE> makeWindow();
    void start(KOLVANE &w);
    void runCycle(KOLVANE &w)
    {
        QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    }

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<PtyServer> m_server;
};

void TestWindowProgram::init()
{
    m_scratch.enter();
    m_server = std::make_unique<PtyServer>();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestWindowProgram::cleanup()
{
    m_server.reset();
    m_scratch.leave();
}

std::unique_ptr<KOLVANE> TestWindowProgram::makeWindow()
{
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(m_server->slavePath());
    w->parametresDialog.ui.lineEdit->setText(QStringLiteral("5"));
    return w;
}

void TestWindowProgram::start(KOLVANE &w)
{
    w.on_pushButton_1_3_clicked();
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);
}

void TestWindowProgram::interruptedRunIsOffered_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Rampe") << "Rampe";
    QTest::newRow("Attendre") << "Attendre";
    QTest::newRow("Abandonner") << "Abandonner";
}

void TestWindowProgram::interruptedRunIsOffered()
{
    QFETCH(QString, answer);
    SavedRun run;
    run.file = QStringLiteral("recuit.json");
    run.program = *parse(twoSegments).program;
    run.state.segment = 1;
    run.state.segmentStart = 60;
    run.state.timeInSegment = 600;
    QString error;
    QVERIFY(saveRun(run, savedRunPath, &error));

    // The question's text, read by the same timer that answers it.
    QString text;
    QTimer reader;
    connect(&reader, &QTimer::timeout, this, [&] {
        if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            text = box->text();
    });
    reader.start(5);
    QuestionAnswerer answerer(answer);
    std::unique_ptr<KOLVANE> w = makeWindow();
    QTRY_COMPARE(answerer.title(), QStringLiteral("Programme interrompu"));
    QCOMPARE(text, QStringLiteral("Reprendre le programme « Recuit » au segment 2 ?"));
    QCOMPARE(answerer.buttons(),
             (QStringList{"Rampe", "Continuer", "Attendre", "Action de fin", "Abandonner"}));
    // The editor shows the program either way.
    QCOMPARE(w->programTab->findChild<QLineEdit *>("programName")->text(),
             QStringLiteral("Recuit"));

    if (answer == QLatin1String("Abandonner")) {
        QVERIFY(!ProgramPart::interruptedRun(savedRunPath, &error));
        // Not asked again.
        QuestionAnswerer again(QStringLiteral("Rampe"));
        std::unique_ptr<KOLVANE> next = makeWindow();
        QTest::qWait(100);
        QVERIFY(again.title().isEmpty());
        return;
    }

    // The operator's choice over the file's "rampe": nothing written, the
    // program waits for "Reprendre".
    if (answer == QLatin1String("Attendre")) {
        start(*w);
        runCycle(*w);
        QTRY_COMPARE(w->programTab->findChild<QLabel *>("runState")->text(),
                     QStringLiteral("suspendu"));
        QVERIFY(setpointsOf(m_server->model()).isEmpty());
        QVERIFY(w->ui.textEdit_2_1->toPlainText().contains(
                QStringLiteral("reprise « attendre » (choix de l'opérateur)")));
        return;
    }

    // The furnace cooled to 20 °C meanwhile: the setpoint ramps back to the
    // dwell's 60 °C from the measured value, never a step.
    start(*w);
    runCycle(*w);
    QTRY_COMPARE(setpointsOf(m_server->model()).size(), 1);
    QVERIFY(std::abs(setpointsOf(m_server->model()).first() - 20.0) < 1.0);
    QVERIFY(w->ui.textEdit_2_1->toPlainText().contains(
            QStringLiteral("Programme « Recuit » repris au segment 2 (palier), après 00:10:00")));
    QVERIFY(w->ui.textEdit_2_1->toPlainText().contains(QStringLiteral("reprise « rampe »")));
    QTRY_COMPARE(w->programTab->findChild<QLabel *>("runState")->text(),
                 QStringLiteral("en cours"));
}

void TestWindowProgram::runFromTheTab()
{
    // The furnace's 20 °C is over this limit from the first reading: an
    // alarm for the operator to acknowledge during the run.
    writeBytes(QStringLiteral("config/config_alarmes.ini"),
               "[haute]\nseuil = 10\nhysteresis = 2\ndelai = 0\n");
    std::unique_ptr<KOLVANE> w = makeWindow();
    start(*w);
    w->programTab->setProgram(*parse(twoSegments).program);
    {
        QuestionAnswerer yes(QStringLiteral("Démarrer"));
        QTest::mouseClick(w->programTab->findChild<QPushButton *>("startButton"), Qt::LeftButton);
    }
    // The load next, in a dialog of its own.
    auto *load = w->findChild<LoadDialog *>(QStringLiteral("loadDialog"));
    QVERIFY(load);
    load->findChild<QLineEdit *>(QStringLiteral("chargeEdit"))->setText(QStringLiteral("Ressorts"));
    load->findChild<QLineEdit *>(QStringLiteral("lotEdit"))->setText(QStringLiteral("L-7"));
    load->findChild<QLineEdit *>(QStringLiteral("operatorEdit"))->setText(QStringLiteral("Ana"));
    QTest::mouseClick(load->findChild<QPushButton *>(QStringLiteral("loadStartButton")),
                      Qt::LeftButton);
    runCycle(*w);

    // From the measured 20 °C, written as the operator's requests are.
    QTRY_COMPARE(setpointsOf(m_server->model()), (QList<double>{20}));
    auto state = w->programTab->findChild<QLabel *>("runState");
    QTRY_COMPARE(state->text(), QStringLiteral("en cours"));
    QVERIFY2(w->ui.textEdit_2_1->toPlainText().contains(
                     QStringLiteral("Programme « Recuit » démarré depuis 20.0 °C (3 segments).")),
             qPrintable(w->ui.textEdit_2_1->toPlainText().right(600)));

    // On "Courbes" the program's start is marked, its setpoint write is not.
    QTRY_VERIFY(std::any_of(w->trendTab->liveModel().markers().cbegin(),
                            w->trendTab->liveModel().markers().cend(), [](const auto &marker) {
                                return marker.text() == QStringLiteral("Début du programme");
                            }));

    // The plan ahead on "Courbes": 40 min of ramp, then the hour's dwell.
    QCPGraph *planned = plannedGraph(*w->trendTab);
    QVERIFY(planned);
    QTRY_COMPARE(planned->dataCount(), 3);
    QCOMPARE(planned->data()->at(1)->value, 60.0);
    QCOMPARE(planned->data()->at(2)->key - planned->data()->at(0)->key, 40 * 60.0 + 3600);

    auto *acknowledge = w->findChild<QPushButton *>(QStringLiteral("alarmAcknowledge"));
    QVERIFY(acknowledge);
    QTRY_VERIFY(acknowledge->isVisibleTo(w.get()));
    QTest::mouseClick(acknowledge, Qt::LeftButton);
    runCycle(*w);
    QTRY_VERIFY(w->ui.textEdit_2_1->toPlainText().contains(
            QStringLiteral("Alarme « Température haute » active, acquittée")));

    QTest::mouseClick(w->programTab->findChild<QPushButton *>("suspendButton"), Qt::LeftButton);
    runCycle(*w);
    QTRY_COMPARE(state->text(), QStringLiteral("suspendu"));
    // By now the cycles that carried the program's writes are drawn: none
    // of those writes is marked.
    const qsizetype drawn = w->trendTab->liveModel().size();
    runCycle(*w);
    QTRY_VERIFY(w->trendTab->liveModel().size() > drawn);
    for (const trend::Marker &marker : w->trendTab->liveModel().markers())
        QVERIFY2(marker.isEvent() || marker.kind != RequestKind::Setpoint,
                 qPrintable(marker.text()));
    {
        QuestionAnswerer yes(QStringLiteral("Arrêter"));
        QTest::mouseClick(w->programTab->findChild<QPushButton *>("stopButton"), Qt::LeftButton);
    }
    runCycle(*w);
    QTRY_COMPARE(state->text(), QStringLiteral("arrêté"));
    QTRY_COMPARE(planned->dataCount(), 0);
    QVERIFY(w->programTab->findChild<QPushButton *>("startButton")->isEnabled());

    // The run's record: the load as given, stopped by the operator.
    QTRY_VERIFY(!runrecord::latestRun().isEmpty());
    QString error;
    std::optional<runrecord::RunRecord> record;
    QTRY_VERIFY((record = runrecord::load(runrecord::latestRun(), &error))
                && record->result == runrecord::resultStopped);
    QCOMPARE(record->load, (runrecord::Load{"Ressorts", "L-7", "Ana"}));
    // The next start offers the same load.
    QCOMPARE(LoadDialog::lastLoad(), record->load);
    // "Rapport du dernier cycle…" makes it again, on demand.
    const QString pdf = QDir(runrecord::latestRun()).filePath(runrecord::reportFile);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pdf), 30000);
    QVERIFY(QFile::remove(pdf));
    QTest::mouseClick(w->programTab->findChild<QPushButton *>("reportButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pdf), 30000);
    QTRY_VERIFY(w->ui.textEdit_2_1->toPlainText().contains(QStringLiteral("Rapport écrit : ")));
    // The report lists the acknowledgement, made during the run; the rise
    // came before the program started, outside the run.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    QVERIFY2(report.contains(QStringLiteral("Alarme « Température haute » active, acquittée")),
             qPrintable(report));
    QVERIFY(!report.contains(QStringLiteral("Alarme « Température haute » active, non acquittée")));
    QVERIFY(report.contains(QStringLiteral("Programme « Recuit » — arrêté")));
    QVERIFY(report.contains(QStringLiteral("Ressorts")));
}

QTEST_MAIN(TestWindowProgram)
#include "tst_window_program.moc"
