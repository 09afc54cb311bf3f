// The window on a bus of three controllers served by the simulator on one
// terminal: the "Bus" page's rows against each controller's values, the
// selector choosing what the main page, the status bar, the title and the
// requests are about; and no page nor selector without a bus.
#include "app/bustab.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmsdialog.h"
#include "alarmview/alarmview.h"
#include "app/kolvane.h"
#include "program/program.h"
#include "program/programpart.h"
#include "programtab/programtab.h"
#include "link/floatcodec.h"
#include "link/modbus.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTest>
#include <QToolBar>

#include <bit>

namespace {

QString floatText(double value)
{
    return floatcodec::valueText(double(float(value)));
}

} // namespace

class TestWindowBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsAgainstTheSimulator();
    void noBusNoPage();
    void refusedFileStartsNothing();
    void programAndAlarmsFollowTheChosenController();
    void alarmSettingsOfTheChosenController();

private:
    TemporaryCurrentDir m_dir;
    std::unique_ptr<PtyServer> m_server;
};

void TestWindowBus::init()
{
    m_dir.enter();
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath("controller");
    options.slaveIds = {1, 2, 3};
    options.speedUp = 0.0;
    m_server = std::make_unique<PtyServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // Three furnaces at three points of their run.
    for (int address : {1, 2, 3})
        m_server->withModel(address, [address](ControllerModel &m) {
            m.processRequest(modbus::writeRequest(
                    0x8004, std::bit_cast<quint32>(float(100 * address)), quint8(address)));
            m.step(20.0 * address);
        });
    m_server->withModel(3, [](ControllerModel &m) {
        m.processRequest(modbus::writeRequest(0x8222, modbus::modeManualPattern, 3));
    });
}

void TestWindowBus::cleanup()
{
    m_server.reset();
    m_dir.leave();
}

void TestWindowBus::rowsAgainstTheSimulator()
{
    writeBytes("config/config_regulateurs.ini",
               "[four1]\nadresse = 1\nnom = Four de trempe\n[four2]\nadresse = 2\nnom = Four de "
               "revenu\n[four3]\nadresse = 3\n");
    // Each controller's alarms: the common file, four1 its own.
    writeBytes("config/config_alarmes.ini", "[haute]\nseuil = 21\ndelai = 0\n");
    writeBytes("config/four1/config_alarmes.ini", "[basse]\nseuil = 10\ndelai = 0\n");
    KOLVANE w;
    w.parametresDialog.ui.lineEdit->setText("5");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.busTab);
    QVERIFY(w.controllerSelector);
    QCOMPARE(w.ui.tabWidget->tabText(w.ui.tabWidget->indexOf(w.busTab)), QStringLiteral("Bus"));
    QCOMPARE(w.controllerSelector->count(), 3);
    QVERIFY2(w.windowTitle().contains("four1 — Four de trempe"), qPrintable(w.windowTitle()));

    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);
    QTRY_VERIFY(!w.busTab->cellText(2, BusTab::PvColumn).isEmpty());

    for (int i = 0; i < 3; ++i) {
        const ControllerModel m = m_server->model(i + 1);
        QCOMPARE(w.busTab->cellText(i, BusTab::NameColumn), QStringLiteral("four%1").arg(i + 1));
        QCOMPARE(w.busTab->cellText(i, BusTab::PvColumn), floatText(m.processValue()));
        QCOMPARE(w.busTab->cellText(i, BusTab::WorkingSetpointColumn),
                 floatText(m.workingSetpoint()));
        QCOMPARE(w.busTab->cellText(i, BusTab::OutputColumn), floatText(m.workingOutput()));
        QCOMPARE(w.busTab->cellText(i, BusTab::ModeColumn),
                 i == 2 ? QStringLiteral("Manuel") : QStringLiteral("Automatique"));
        QCOMPARE(w.busTab->cellText(i, BusTab::LinkColumn), QStringLiteral("Connecté"));
    }
    QCOMPARE(w.busTab->cellText(1, BusTab::CaptionColumn), QStringLiteral("Four de revenu"));
    // Above 21 °C, four2 and four3 have their high alarm unacknowledged;
    // four1, with only its own low alarm, none.
    QVERIFY(m_server->model(1).processValue() > 21 && m_server->model(2).processValue() > 21);
    QTRY_COMPARE(w.busTab->cellText(1, BusTab::AlarmsColumn), QStringLiteral("1"));
    QTRY_COMPARE(w.busTab->cellText(2, BusTab::AlarmsColumn), QStringLiteral("1"));
    QCOMPARE(w.busTab->cellText(0, BusTab::AlarmsColumn), QStringLiteral("–"));
    // The main page is the chosen controller's: the first, its files too.
    QCOMPARE(w.ui.lineEdit_1_1->text(), floatText(m_server->model(1).processValue()));
    QVERIFY2(w.ui.textEdit_1_1->toPlainText().startsWith("./data/four1/data_2704_")
                     && w.ui.textEdit_1_1->toPlainText().endsWith(
                             "\n./data/four1/data_2704_current.txt"),
             qPrintable(w.ui.textEdit_1_1->toPlainText()));

    // A click on four2's row chooses it.
    const QRect row = w.busTab->table()->visualItemRect(w.busTab->table()->item(1, 0));
    w.ui.tabWidget->setCurrentWidget(w.busTab);
    QTest::mouseClick(w.busTab->table()->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(w.selectedController(), 1);
    QCOMPARE(w.controllerSelector->currentIndex(), 1);
    QVERIFY2(w.windowTitle().contains("four2 — Four de revenu"), qPrintable(w.windowTitle()));
    QCOMPARE(w.ui.lineEdit_1_1->text(), floatText(m_server->model(2).processValue()));
    QCOMPARE(w.ui.lineEdit_1_3->text(), floatText(m_server->model(2).targetSetpoint()));
    QVERIFY(w.ui.textEdit_1_1->toPlainText().endsWith("\n./data/four2/data_2704_current.txt"));

    // A request made now goes to four2, and to four2 only.
    w.tspDialog.requestedValue = 55.0;
    w.tspDialog.requestPending = 1;
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    QTRY_COMPARE(w.ui.lineEdit_1_3->text(), QStringLiteral("55"));
    QCOMPARE(m_server->model(2).targetSetpoint(), 55.0);
    QCOMPARE(m_server->model(1).targetSetpoint(), 100.0);
    QCOMPARE(m_server->model(3).targetSetpoint(), 300.0);
    // The other rows went on meanwhile.
    QCOMPARE(w.busTab->cellText(0, BusTab::PvColumn), floatText(m_server->model(1).processValue()));

    w.session.stop();
    QVERIFY(waitForIdle(w.session));
}

void TestWindowBus::noBusNoPage()
{
    writeBytes("config/config_regulateurs.ini", "[four2]\nadresse = 2\n");
    KOLVANE w;
    w.parametresDialog.ui.lineEdit->setText("5");
    QVERIFY(!w.busTab);
    QVERIFY(!w.controllerSelector);
    QVERIFY(!w.findChild<QToolBar *>(QStringLiteral("controllerBar")));
    QCOMPARE(w.windowTitle(), QStringLiteral("Eurotherm 2704"));
    for (int i = 0; i < w.ui.tabWidget->count(); ++i)
        QVERIFY(w.ui.tabWidget->tabText(i) != QStringLiteral("Bus"));
    // The one controller, at its section's address, in data/ as always.
    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QTRY_COMPARE(w.ui.lineEdit_1_3->text(), QStringLiteral("200"));
    QCOMPARE(acquisitionLogs(QStringLiteral("data")).size(), 1);
    QVERIFY(!QDir(QStringLiteral("data/four2")).exists());
    w.session.stop();
    QVERIFY(waitForIdle(w.session));
}

void TestWindowBus::refusedFileStartsNothing()
{
    writeBytes("config/config_regulateurs.ini", "[four1]\nadresse = 1\n[four2]\nadresse = 300\n");
    KOLVANE w;
    QVERIFY(!w.busTab);
    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QTest::qWait(200);
    QCOMPARE(w.session.state(), AcquisitionSession::State::Idle);
    QVERIFY2(w.ui.textEdit_2_1->toPlainText().contains("[four2] adresse"),
             qPrintable(w.ui.textEdit_2_1->toPlainText()));
    QVERIFY(!QDir(QStringLiteral("data")).exists());
}

void TestWindowBus::programAndAlarmsFollowTheChosenController()
{
    writeBytes("config/config_regulateurs.ini",
               "[four1]\nadresse = 1\nnom = Four de trempe\n[four2]\nadresse = 2\nnom = Four de "
               "revenu\n");
    // four2's own alarms ring (its PV is 40 °C); the common ones do not.
    writeBytes("config/config_alarmes.ini", "[haute]\nseuil = 1000\ndelai = 0\n");
    writeBytes("config/four2/config_alarmes.ini", "[haute]\nseuil = 21\ndelai = 0\n");
    KOLVANE w;
    w.parametresDialog.ui.lineEdit->setText("5");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *state = w.programTab->findChild<QLabel *>("runState");
    QVERIFY(state);
    AlarmBanner *banner = w.alarmView->banner();

    // A program started from the window while four1 is shown is four1's.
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
    w.programPart.command([program = *parsed.program](ProgramPart &p) {
        p.startProgram(program, QStringLiteral("essai.json"));
    });
    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    QTRY_COMPARE(m_server->model(1).targetSetpoint(), 150.0);
    QCOMPARE(m_server->model(2).targetSetpoint(), 200.0);
    QTRY_COMPARE(w.busTab->cellText(0, BusTab::ProgramColumn), QStringLiteral("2/3 en cours"));
    QCOMPARE(w.busTab->table()->item(0, BusTab::ProgramColumn)->toolTip(),
             QStringLiteral("« Essai » : segment 2 sur 3, en cours"));
    QCOMPARE(w.busTab->cellText(1, BusTab::ProgramColumn), QStringLiteral("–"));
    QCOMPARE(state->text(), QStringLiteral("en cours"));
    const qsizetype measured = w.programTab->measuredCount();
    QVERIFY(measured > 0);
    // four2's alarm is counted on its row, but not shown over four1's page.
    QTRY_COMPARE(w.busTab->cellText(1, BusTab::AlarmsColumn), QStringLiteral("1"));
    QCOMPARE(banner->shownCount(), 0);

    // four2 chosen: its alarm in the banner, no program on its page.
    w.controllerSelector->setCurrentIndex(1);
    emit w.controllerSelector->activated(1);
    QCOMPARE(w.selectedController(), 1);
    QCOMPARE(banner->shownCount(), 1);
    QVERIFY(banner->hasUnacknowledged());
    QVERIFY2(banner->text().contains(QStringLiteral("Température haute")),
             qPrintable(banner->text()));
    QCOMPARE(state->text(), QStringLiteral("–"));
    QVERIFY(!w.programTab->showsRun());
    // "Acquitter" acknowledges four2's alarm, and four2's only.
    QTest::mouseClick(banner->acknowledgeButton(), Qt::LeftButton);
    QTRY_COMPARE(w.busTab->cellText(1, BusTab::AlarmsColumn), QStringLiteral("–"));
    QVERIFY(!banner->hasUnacknowledged());
    QCOMPARE(banner->shownCount(), 1);

    // four1's program ran on meanwhile, and is its page's again.
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    w.controllerSelector->setCurrentIndex(0);
    emit w.controllerSelector->activated(0);
    QCOMPARE(state->text(), QStringLiteral("en cours"));
    // Its run drawn from its start: the measures shown live, and the one
    // taken while four2 was shown.
    QVERIFY(w.programTab->showsRun());
    QCOMPARE(w.programTab->measuredCount(), measured + 1);
    QCOMPARE(banner->shownCount(), 0);
    QCOMPARE(w.busTab->cellText(0, BusTab::ProgramColumn), QStringLiteral("2/3 en cours"));
    QCOMPARE(m_server->model(1).targetSetpoint(), 150.0);
    QCOMPARE(m_server->model(2).targetSetpoint(), 200.0);

    w.session.stop();
    QVERIFY(waitForIdle(w.session));
    QVERIFY(QFileInfo::exists(QStringLiteral("data/four1/programme_en_cours.json")));
    QVERIFY(QDir(QStringLiteral("data/four1/runs")).exists());
    QVERIFY(!QDir(QStringLiteral("data/four2/runs")).exists());
}

// "Alarmes…" edits the chosen controller's own file, shown from the common
// one while it has none; the controller reads it from its next start.
void TestWindowBus::alarmSettingsOfTheChosenController()
{
    writeBytes("config/config_regulateurs.ini", "[four1]\nadresse = 1\n[four2]\nadresse = 2\n");
    const QByteArray common = "[haute]\nseuil = 1000\ndelai = 0\n";
    writeBytes("config/config_alarmes.ini", common);
    KOLVANE w;
    w.parametresDialog.ui.lineEdit->setText("5");
    AlarmsDialog *dialog = w.alarmView->dialog();
    QCOMPARE(dialog->path(), QStringLiteral("config/four1/config_alarmes.ini"));
    w.selectController(1);
    QCOMPARE(dialog->path(), QStringLiteral("config/four2/config_alarmes.ini"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Alarmes — four2"));
    const AlarmsDialog::Row &high = dialog->row(alarms::Kind::High);
    QCOMPARE(high.threshold->value(), 1000.0);
    high.threshold->setValue(21);
    dialog->accept();
    QVERIFY2(readBytes("config/four2/config_alarmes.ini").contains("seuil = 21"),
             readBytes("config/four2/config_alarmes.ini").constData());
    QCOMPARE(readBytes("config/config_alarmes.ini"), common);

    // four2's PV is 40 °C: its own file rings, the common one does not.
    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QTRY_COMPARE(w.busTab->cellText(1, BusTab::AlarmsColumn), QStringLiteral("1"));
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    QCOMPARE(w.busTab->cellText(0, BusTab::AlarmsColumn), QStringLiteral("–"));
    w.session.stop();
    QVERIFY(waitForIdle(w.session));
    // four1, still without a file of its own, shows the common one.
    w.selectController(0);
    QCOMPARE(high.threshold->value(), 1000.0);
    QVERIFY(!QFile::exists("config/four1/config_alarmes.ini"));
}

QTEST_MAIN(TestWindowBus)
#include "tst_window_bus.moc"
