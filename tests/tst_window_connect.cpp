// The first contact with an instrument, as the operator sees it in the
// window: a start that fails says where and why; the link's state has its
// colour; the request dialogs open on what the controller already has.
#include "app/kolvane.h"
#include "app/linkindicator.h"
#include "app/startfailure.h"
#include "link/modbus.h"
#include "sim/ptyserver.h"
#include "support/questionbox.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

#include <bit>

// Drives a real KOLVANE window by mouse and keys against a simulated controller on a
// pseudo-terminal, and reads the outcome back from the widgets and the session. init() gives every
// test function and data row a new scratch folder, server and window, and cleanup() takes them
// down after it. Tests that need a live link go through startOnSimulator(), which enters the
// server's path and waits for the Running state and the first reading. Whatever the start is meant
// to find in the controller has to be written to the model before that call.
class TestConnect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedStartSaysPortAndReason_data();
    void failedStartSaysPortAndReason();
    void linkStateHasItsColour();
    void requestDialogsOpenOnTheCurrentTarget_data();
    void requestDialogsOpenOnTheCurrentTarget();
    void aRequestMadeIsNotOverwritten();
    void keysStartStopAndClose();

private:
    void startOnSimulator();

    // Declared in the order they depend on each other: destruction runs backwards, so the window
    // goes before the server, and the server before the folder that holds its link.
    TemporaryCurrentDir m_dir;
    std::unique_ptr<PtyServer> m_server;
    std::unique_ptr<KOLVANE> m_window;
};

void TestConnect::init()
{
    // The folder is entered before anything else because the link's path is built from the current
    // directory and the window looks there for its config files as it is constructed.
    m_dir.enter();
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath("controller");
    m_server = std::make_unique<PtyServer>(options);
    m_server->setSpeedUp(0.0);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_window = std::make_unique<KOLVANE>();
    m_window->parametresDialog.ui.lineEdit->setText("5");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Qt Test calls this after a failed test too. The window goes while the server still exists, and
// the folder is left last because the server's link lies in it.
void TestConnect::cleanup()
{
    m_window.reset();
    m_server.reset();
    m_dir.leave();
}

// Needs a running server and a session that is not running. It fills in the port's field without
// opening the dialog, then presses the real start button, so the start takes the same path as the
// operator's.
void TestConnect::startOnSimulator()
{
    m_window->rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    QTest::mouseClick(m_window->ui.pushButton_1_3, Qt::LeftButton);
    // The wait ends for a failed start as well, as failedStartSaysPortAndReason() relies on, so
    // the state needs its own check.
    QVERIFY(waitForStart(m_window->session));
    QCOMPARE(m_window->session.state(), AcquisitionSession::State::Running);
    // The start's reading has reached the window.
    QTRY_VERIFY(!m_window->ui.lineEdit_1_8->text().isEmpty());
}

void TestConnect::failedStartSaysPortAndReason_data()
{
    QTest::addColumn<QString>("port"); // relative names sit in the scratch folder
    QTest::addColumn<QString>("reason");

    QTest::newRow("COM1 on Linux") << "COM1"
                                   << "ce port n'existe pas";
    QTest::newRow("missing USB adapter") << "/dev/ttyUSB97"
                                         << "ce port n'existe pas";
    QTest::newRow("a regular file") << "file"
                                    << "pas un port série";
}

void TestConnect::failedStartSaysPortAndReason()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    // "file" is a marker: the rows are built before init() enters the scratch folder, so the full
    // path of the regular file can't be known until here.
    if (port == "file") {
        writeBytes("notes.txt", "x");
        port = QDir::current().absoluteFilePath("notes.txt");
    }
    KOLVANE &w = *m_window;
    auto banner = w.findChild<StartFailureBanner *>();
    QVERIFY(banner);
    QVERIFY(!banner->isVisible());

    w.rs232Dialog.ui.lineEdit->setText(port);
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.session.state(), AcquisitionSession::State::Failed);
    // The monitor keeps its line; the banner and the status bar say more.
    QTRY_VERIFY(w.ui.textEdit_2_1->toPlainText().contains("==> Erreur de connexion"));
    // Retried rather than checked once, because the banner may follow the monitor's line by a turn
    // of the event loop.
    QTRY_VERIFY(banner->isVisible());
    QVERIFY2(banner->text().contains("« " + port + " »"), qPrintable(banner->text()));
    QVERIFY2(banner->text().contains(reason), qPrintable(banner->text()));
    QVERIFY2(banner->text().contains("« Connexion RS232 »"), qPrintable(banner->text()));
    // The reason must be in the operator's language; a system message such as "No such file or
    // directory" passed straight through fails here.
    QVERIFY2(!banner->text().contains("No such") && !banner->text().contains("error"),
             qPrintable(banner->text()));
    const QString status = w.statusBar()->currentMessage();
    QVERIFY2(status.contains(port) && status.contains(reason), qPrintable(status));
    QVERIFY(w.statusBar()->styleSheet().contains("#b00000"));
    // On the main tab, where the operator pressed "Démarrage".
    QCOMPARE(w.ui.tabWidget->currentIndex(), 0);
    // The two widgets have different parents, so both corners are mapped to the window's
    // coordinates before they are compared. A banner placed above the tabs would have the smaller
    // y.
    QVERIFY(banner->mapTo(&w, QPoint(0, 0)).y() > w.ui.tabWidget->mapTo(&w, QPoint(0, 0)).y());

    // The way to the port's name, then a good start takes it all away.
    QTRY_VERIFY(banner->isVisible());
    QTest::mouseClick(banner->rs232Button(), Qt::LeftButton);
    QVERIFY(w.rs232Dialog.isVisible());
    w.rs232Dialog.hide();
    // The same window now starts well, which shows that a failure doesn't block the next attempt.
    // The helper has already waited for the first reading, so the checks below need no retry.
    startOnSimulator();
    QVERIFY(!banner->isVisible());
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
    QVERIFY(w.statusBar()->styleSheet().isEmpty());
}

void TestConnect::linkStateHasItsColour()
{
    KOLVANE &w = *m_window;
    auto indicator = w.statusBar()->findChild<LinkIndicator *>();
    QVERIFY(indicator);
    QCOMPARE(indicator->status(), LinkStatus::NotConnected);
    QVERIFY(indicator->text().startsWith("Non connecté"));
    startOnSimulator();
    QCOMPARE(indicator->status(), LinkStatus::Connected);
    QVERIFY(indicator->text().startsWith("Connecté"));

    // Drawn: the disc beside the text has the state's colour.
    const QImage image = indicator->grab().toImage();
    // The sample point is worked out from the font: a height of 16 gives size 18 and x = 4 + 4.5 =
    // 8.5, pixel 8 at ratio 1 and 17 at ratio 2. The image's height is already in device pixels,
    // so y isn't scaled. If the indicator's drawing is laid out anew, this point must still fall
    // inside the disc.
    const int size = indicator->fontMetrics().height() + 2;
    const QColor disc = image.pixelColor(int((4 + size / 4.0) * image.devicePixelRatio()),
                                         image.height() / 2);
    QCOMPARE(disc.name(), LinkIndicator::colorOf(LinkStatus::Connected).name());

    // The adapter pulled out.
    m_server->hangUp();
    // A cycle is run by hand so that the window uses the dead link now, rather than when the next
    // measurement falls due.
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    QTRY_COMPARE(indicator->status(), LinkStatus::Lost);
    QVERIFY(indicator->text().startsWith("Liaison perdue"));
    QCOMPARE(indicator->grab()
                     .toImage()
                     .pixelColor(int((4 + size / 4.0) * image.devicePixelRatio()),
                                 image.height() / 2)
                     .name(),
             LinkIndicator::colorOf(LinkStatus::Lost).name());

    // The order matters below: index 1 is Connected and index 3 is Lost. ControllerSilent is
    // compared by colour here without the link being brought into that state.
    const QList<QColor> colours{LinkIndicator::colorOf(LinkStatus::NotConnected),
                                LinkIndicator::colorOf(LinkStatus::Connected),
                                LinkIndicator::colorOf(LinkStatus::ControllerSilent),
                                LinkIndicator::colorOf(LinkStatus::Lost)};
    // Starting j after i compares each pair once, six comparisons for four colours.
    for (qsizetype i = 0; i < colours.size(); ++i)
        for (qsizetype j = i + 1; j < colours.size(); ++j)
            QVERIFY(colours[i] != colours[j]);
    QVERIFY(colours[1].green() > colours[1].red());
    // Keeps Lost a clear red: 200 red with 80 green passes, while an amber of 200 and 120 fails
    // because 200 is not above 240.
    QVERIFY(colours[3].red() > 2 * colours[3].green());
}

void TestConnect::requestDialogsOpenOnTheCurrentTarget_data()
{
    QTest::addColumn<bool>("power");
    QTest::addColumn<QString>("rangeText");

    QTest::newRow("setpoint") << false << "°C, de 0 à 500";
    QTest::newRow("power") << true << "%, de 0 à 100";
}

// Opening the dialog and pressing Enter asks for what the controller has,
// never for 0.
void TestConnect::requestDialogsOpenOnTheCurrentTarget()
{
    QFETCH(bool, power);
    QFETCH(QString, rangeText);
    KOLVANE &w = *m_window;
    // Targets that are not the field's own 0.
    m_server->withModel([](ControllerModel &model) {
        // Goes through the model's own request handling instead of setting a field. The float
        // travels as its 32-bit pattern, so 87.5 is sent as 0x42AF0000.
        const auto write = [&model](modbus::Parameter p, float value) {
            model.processRequest(
                    modbus::writeRequest(modbus::registerOf(p), std::bit_cast<quint32>(value)));
        };
        // Both values are exact in binary, so they survive float to double and can be compared for
        // equality. They differ, so a dialog that opened on the other one's target would fail.
        write(modbus::Parameter::TargetSetpoint, 87.5f);
        write(modbus::Parameter::TargetOutput, 42.25f);
    });
    startOnSimulator();
    const double current = power ? 42.25 : 87.5;

    // The two dialogs have different types; the casts give both branches the common base that the
    // conditional operator needs.
    ValueRequestDialog &dialog = power ? static_cast<ValueRequestDialog &>(w.topDialog)
                                       : static_cast<ValueRequestDialog &>(w.tspDialog);
    QTest::mouseClick(power ? w.ui.pushButton_2 : w.ui.pushButton, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.ui.doubleSpinBox->value(), current);
    QCOMPARE(dialog.ui.label_range->text(), rangeText);
    // The note exists in the power dialog and is a null pointer in the setpoint one, so it is
    // tested before its text is read.
    QCOMPARE(dialog.ui.label_note != nullptr, power);
    if (power)
        QVERIFY(dialog.ui.label_note->text().contains("Automatique"));
    dialog.ui.doubleSpinBox->setFocus();
    QTest::keyClick(dialog.ui.doubleSpinBox, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.requestPending, 1);
    QCOMPARE(dialog.requestedValue, current);
}

void TestConnect::aRequestMadeIsNotOverwritten()
{
    KOLVANE &w = *m_window;
    startOnSimulator();
    QTest::mouseClick(w.ui.pushButton, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(&w.tspDialog));
    // The keys go to the line edit inside the spin box, where selecting everything makes the typed
    // text replace the old value instead of joining it.
    QLineEdit *entry = w.tspDialog.ui.doubleSpinBox->findChild<QLineEdit *>();
    entry->selectAll();
    // Typed with a decimal comma, which the field has to read as 35.5.
    QTest::keyClicks(entry, "35,5");
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(w.tspDialog.requestedValue, 35.5);
    // Two full cycles bring new readings to the window while the request stands; the short wait
    // after them lets late updates arrive before the field is checked.
    for (int i = 0; i < 2; ++i)
        QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
    QTest::qWait(50);
    QCOMPARE(w.tspDialog.ui.doubleSpinBox->value(), 35.5);
}

void TestConnect::keysStartStopAndClose()
{
    KOLVANE &w = *m_window;
    w.activateWindow();
    // Shortcuts reach the active window, so activation is awaited before the first key and again
    // after each dialog or question that took the focus.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.rs232Dialog.ui.lineEdit->setText(m_server->linkPath());
    // A button's own key opens what it opens.
    QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(w.rs232Dialog.isVisible());
    w.rs232Dialog.hide();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Idle, Shift+F5 has nothing to stop and asks nothing.
    QTest::keyClick(&w, Qt::Key_F5, Qt::ShiftModifier);
    QCOMPARE(w.session.state(), AcquisitionSession::State::Idle);

    // From another tab too.
    w.ui.tabWidget->setCurrentIndex(1);
    QTest::keyClick(&w, Qt::Key_F5);
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);

    {
        // Ctrl+Q during a run asks first; "Annuler" keeps the window.
        QuestionAnswerer answer(QStringLiteral("Annuler"));
        // The answerer is set up before the key is pressed, because the question has to be
        // answered while it is open; its title and buttons are read once it is over.
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(answer.title(), QStringLiteral("Acquisition en cours"));
        QVERIFY(answer.buttons().contains(QStringLiteral("Quitter")));
    }
    QVERIFY(w.isVisible());
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);
    // The question box took the focus away; the keys are the window's.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    {
        QuestionAnswerer answer(QStringLiteral("Arrêter"));
        QTest::keyClick(&w, Qt::Key_F5, Qt::ShiftModifier);
        QVERIFY(answer.buttons().contains(QStringLiteral("Nouvelle acquisition")));
    }
    // Stopping ends some time after the answer, hence a retry with 15 seconds instead of the
    // macro's default of 5.
    QTRY_COMPARE_WITH_TIMEOUT(w.session.state(), AcquisitionSession::State::Idle, 15000);
}

QTEST_MAIN(TestConnect)
#include "tst_window_connect.moc"
