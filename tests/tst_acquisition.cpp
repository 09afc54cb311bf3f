// Acquisitions through the real window, against the simulated controller
// on a pseudo-terminal: what the operator sees and what the files hold.
#include "app/kolvane.h"
#include "link/modbus.h"
#include "sim/controllermodel.h"
#include "trend/trendtab.h"
#include "support/windowonpeer.h"

#include <QComboBox>
#include <QDir>
#include <QSet>
#include <QLockFile>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>
#include <QTextEdit>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One cycle handed to the session, as a tick does, and waited for.
void runCycle(KOLVANE &w)
{
    // A failed check here returns from this helper only, so the calling test goes on to its own
    // comparisons.
    QVERIFY(runAndWaitForCycle(w.session, [&w] { w.runMeasurementCycle(); }));
}

} // namespace

namespace {

// Log rows have one space between date and time, while the start stamp below has " - ", so each
// needs its own pattern. Both are fragments without anchors, to be joined with the tabs and values
// of a row.
const QString dateTime = QStringLiteral(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
const QString startStamp = QStringLiteral(R"(\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d)");
// Relative, like the other paths under data/, so it depends on init() having entered the scratch
// folder.
const QString snapshot = QStringLiteral("data/data_2704_current.txt");

// Gives the file's text, or a marker that no data file contains, so that a comparison tells a
// missing file from an empty one.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    // The data files are written in the locale's encoding, so they are decoded the same way.
    // Reading them as UTF-8 would break the accents under another locale.
    QStringDecoder decode(QStringConverter::System);
    return decode(file.readAll());
}

// A text that ends in a newline gives a last, empty item, which the expected lists have to
// include.
QStringList monitorLines(KOLVANE &w)
{
    return w.ui.textEdit_2_1->toPlainText().split(QLatin1Char('\n'));
}

// The frames the peer heard, by function and register, e.g. "03 8002".
QStringList heard(const PtyPeer &peer)
{
    QStringList out;
    // A read request takes 8 bytes: address, function, two for the register, two for the count and
    // two for the CRC. Anything shorter is left out of the list.
    for (const QByteArray &r : peer.requests()) {
        if (r.size() < 8)
            continue;
        // The bytes go through quint8 first because a plain char may be signed, and 0x82 would
        // spread its sign over the register. Bytes 01 10 82 22 give "10 8222": function 10 hex,
        // register 8222 hex.
        out << QStringLiteral("%1 %2")
                        .arg(quint8(r[1]), 2, 16, QLatin1Char('0'))
                        .arg(quint16(quint8(r[2]) << 8 | quint8(r[3])), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// The reads of one cycle in the order they are sent. The lists are compared whole, so a missing,
// repeated or swapped read fails, as does a write nobody asked for.
const QStringList sixReads{"03 8002", "03 800a", "03 8004", "03 8006", "03 8008", "03 8222"};

// The pattern has to cover the whole text, not just a part of it. As in runCycle(), a failure
// leaves only this helper.
void verifyMatches(const QString &text, const QString &pattern)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(re.match(text).hasMatch(),
             qPrintable(QStringLiteral("\n%1\ndoes not match\n%2").arg(text, pattern)));
}

} // namespace

// Each test gets a new scratch folder and window from init(), and plays the controller through
// m_peer, the far end of the serial line. Cycles are run one by one with runCycle(), so counts and
// file lengths can be checked exactly.
class TestAcquisition : public WindowOnPeerTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startShowsAndLogsTheFirstReading();
    void failedStart();
    void failedStartEndsAnAcquisition();
    void cyclesCountShowAndLog();
    void requestsAreWrittenOnceInOrderBeforeTheReads();
    void rejectedWritesAreReported();
    void silentController();
    void dataFolderMissingIsCreated();
    void unwritableDataFilesAreReportedAndRetried();
    void secondStartStartsANewLog();
    void tickEventRunsACycleAndIsConsumed();
    void closingWhileMeasuringIsPrompt();
    void startButtonWhileRunningAsks_data();
    void startButtonWhileRunningAsks();
    void closingWhileRunningAsksFirst();
    void theWindowTurnsWhileASilentControllerIsWaitedFor();
    void unusableMqttSettingsAreSaidAtStart_data();
    void unusableMqttSettingsAreSaidAtStart();
};

void TestAcquisition::init()
{
    m_scratch.enter();
    // A check that fails inside enter() returns only from enter(). Without this test the window
    // would be set up outside its scratch folder.
    if (QTest::currentTestFailed())
        return;
    setUpWindow();
}

// Qt Test calls this after a failed test too, and after one that has already destroyed its window.
void TestAcquisition::cleanup()
{
    tearDownWindow();
}

// Follows a single start on a controller at rest, at 20 degrees in automatic mode, and compares
// the monitor, the fields, the log and the snapshot for the same reading.
void TestAcquisition::startShowsAndLogsTheFirstReading()
{
    KOLVANE &w = *m_window;
    startOnPeer();

    // The same instant in the two forms used: with a dash for the start stamp, without it for the
    // rows of the log.
    const QString t = w.session.startTime().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss"));
    const QString t2 = w.session.startTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    verifyMatches(t, startStamp);
    QCOMPARE(monitorLines(w),
             (QStringList{
                     "Ouverture du port de communication",
                     "Date et heure de départ ==> " + t,
                     "Température ==> 20",
                     "Consigne de travail ==> 20",
                     "Consigne visée ==> 20",
                     "Puissance de Sortie cible souhaitée ==> 0",
                     "Puissance de Sortie ==> 0",
                     "Mode de fonctionnement ==> Automatique",
                     "",
             }));
    // A start sends the six reads and no write.
    QCOMPARE(heard(*m_peer), sixReads);

    QCOMPARE(w.ui.lineEdit_1_1->text(), QStringLiteral("20"));
    QCOMPARE(w.ui.lineEdit_1_3->text(), QStringLiteral("20"));
    QCOMPARE(w.ui.lineEdit_1_2->text(), QStringLiteral("0"));
    QCOMPARE(w.ui.lineEdit_1_4->text(), QStringLiteral("Automatique"));
    QCOMPARE(w.ui.lineEdit_1_5->text(),
             w.session.startTime().toString(QStringLiteral("dd/MM/yyyy")));
    QCOMPARE(w.ui.lineEdit_1_6->text(), w.session.startTime().toString(QStringLiteral("HH:mm:ss")));
    QCOMPARE(w.ui.lineEdit_1_7->text(), t);
    QCOMPARE(w.ui.lineEdit_1_8->text(), QStringLiteral("0"));
    // The reading made by the start is number 0; only the cycles after it are counted.
    QCOMPARE(w.session.cycleCount(), 0);

    const QString log = "data/data_2704_"
            + w.session.startTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + ".txt";
    QCOMPARE(w.session.logFileName(), log);
    QCOMPARE(w.ui.textEdit_1_1->toPlainText(), "./" + log + "\n./data/data_2704_current.txt");

    // Nine lines of start values and blanks, then the column titles, then the start's own row at 0
    // s: 11 lines. Split at the newlines, the start's row is item 10 and the first cycle's is item
    // 11, which the other tests rely on.
    QCOMPARE(readText(log),
             "Date et heure de départ : " + t
                     + "\n"
                       "Température : 20\n"
                       "Consigne de travail : 20\n"
                       "Consigne visée : 20\n"
                       "Puissance de Sortie cible souhaitée : 0\n"
                       "Puissance de Sortie : 0\n"
                       "Mode de fonctionnement : Automatique\n"
                       "\n"
                       "\n"
                       "Date et heure de la mesure\tTemps écoulé (s)\tTempérature (°C)\tConsigne "
                       "de travail (°C)\t"
                       "Consigne visée (°C)\tPuissance de Sortie cible (%)\tPuissance de Sortie "
                       "(%)\tMode\n"
                     + t2 + "\t0\t20\t20\t20\t0\t0\tAutomatique\n");
    // Seven lines with no newline after the last, so the file holds six newlines.
    QCOMPARE(readText(snapshot),
             "Date et heure de la mesure\t:\t" + t2
                     + "\n"
                       "PV [Valeur de Process Boucle 1]\t:\t20\n"
                       "wSP [Consigne de travail]\t:\t20\n"
                       "tSP [Consigne visée]\t:\t20\n"
                       "T_OP [Puissance de Sortie cible souhaitée]\t:\t0\n"
                       "wOP [Puissance de Sortie]\t:\t0\n"
                       "m-A [Mode Manuel]\t:\tAutomatique");
    // The files are in the locale's encoding, not blindly UTF-8.
    QFile raw(log);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray encoded
            = QStringEncoder(QStringConverter::System)(QStringLiteral("départ : "));
    QVERIFY(raw.readAll().contains(encoded));
    QCOMPARE(w.renderThread.runState.loadAcquire(), 1);
}

// A start that cannot open its port must leave things as they were: no log name, no start time, no
// data folder, and the fields untouched.
void TestAcquisition::failedStart()
{
    KOLVANE &w = *m_window;
    w.rs232Dialog.ui.lineEdit->setText(QStringLiteral("/dev/kolvane-no-such-port"));
    // A mark in the temperature field, to show that a failed start does not empty it.
    w.ui.lineEdit_1_1->setText(QStringLiteral("typed"));
    pressStart(w);

    QCOMPARE(monitorLines(w),
             (QStringList{"Ouverture du port de communication", "==> Erreur de connexion", ""}));
    QCOMPARE(w.session.link().status, LinkStatus::NotConnected);
    QCOMPARE(w.renderThread.runState.loadAcquire(), 0);
    QCOMPARE(w.ui.lineEdit_1_1->text(), QStringLiteral("typed"));
    QVERIFY(w.ui.lineEdit_1_8->text().isEmpty());
    QVERIFY(w.ui.textEdit_1_1->toPlainText().isEmpty());
    QVERIFY(w.session.logFileName().isEmpty());
    QVERIFY(w.session.startTime().isNull());
    QVERIFY(!QDir(QStringLiteral("data")).exists());
}

// Starting again on an empty port name ends the running acquisition. The log name is kept, because
// a late cycle still has a row to write there.
void TestAcquisition::failedStartEndsAnAcquisition()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    const QString log = w.session.logFileName();
    w.rs232Dialog.ui.lineEdit->setText(QString());
    pressStart(w);
    QCOMPARE(w.session.link().status, LinkStatus::NotConnected);
    QCOMPARE(w.renderThread.runState.loadAcquire(), 0);
    QCOMPARE(w.session.logFileName(), log);

    // The tick that was already on its way still runs, without a port.
    m_peer->clearRequests();
    runCycle(w);
    QVERIFY(heard(*m_peer).isEmpty());
    // Without a port the values are -1, whereas a port that stays silent gives "Error", as
    // silentController() checks.
    QCOMPARE(w.ui.lineEdit_1_1->text(), QStringLiteral("-1"));
    QCOMPARE(w.ui.lineEdit_1_4->text(), QStringLiteral("-1"));
    const QStringList lines = readText(log).split(QLatin1Char('\n'));
    // The log ends in a newline, so its last item is empty and the last row is the one before it.
    verifyMatches(lines.value(lines.size() - 2), dateTime + R"(\t-?\d+\t-1\t-1\t-1\t-1\t-1\t-1)");
}

// The count goes up by one per cycle and each cycle adds one row to the log, while the snapshot is
// replaced and keeps its seven lines.
void TestAcquisition::cyclesCountShowAndLog()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    // The model moves on by ten minutes, so the rows are then checked for the shape of their
    // values rather than for exact numbers.
    m_peer->whileHeld([this] { m_model.step(600); });
    runCycle(w);
    QCOMPARE(w.ui.lineEdit_1_8->text(), QStringLiteral("1"));
    runCycle(w);
    QCOMPARE(w.ui.lineEdit_1_8->text(), QStringLiteral("2"));
    QCOMPARE(w.session.cycleCount(), 2);

    const QStringList log = readText(w.session.logFileName()).split(QLatin1Char('\n'));
    // The 11 lines left by the start, plus one for each of the two cycles.
    QCOMPARE(log.size(), 13 + 1); // 13 lines, each terminated
    QVERIFY(log.last().isEmpty());
    // Items 10 to 12 are the start's row and the two cycles'. The number pattern has no capital
    // letter, so a read logged as "Error" does not match.
    for (int i = 10; i < 13; ++i)
        verifyMatches(
                log[i],
                dateTime
                        + R"(\t\d+\t[-0-9.e+]+\t[-0-9.e+]+\t[-0-9.e+]+\t[-0-9.e+]+\t[-0-9.e+]+\tAutomatique)");

    const QStringList snap = readText(snapshot).split(QLatin1Char('\n'));
    QCOMPARE(snap.size(), 7);
    QVERIFY(snap.last().startsWith(QStringLiteral("m-A [Mode Manuel]\t:\t")));
    verifyMatches(w.ui.lineEdit_1_7->text(), startStamp);
}

// Mode, setpoint and output are requested in the dialogs before the start. The start only reads;
// the first cycle sends the three writes and then reads, so its reading already shows the new
// values; the second cycle has nothing left to write.
void TestAcquisition::requestsAreWrittenOnceInOrderBeforeTheReads()
{
    KOLVANE &w = *m_window;
    // Requests made before the start wait for the first cycle.
    w.maDialog.ui.comboBox->setCurrentText(QStringLiteral("Manuel"));
    QTest::mouseClick(w.maDialog.ui.pushButton_rs232, Qt::LeftButton);
    w.tspDialog.ui.doubleSpinBox->setValue(25.3);
    QTest::mouseClick(w.tspDialog.ui.pushButton_rs232, Qt::LeftButton);
    w.topDialog.ui.doubleSpinBox->setValue(42.5);
    QTest::mouseClick(w.topDialog.ui.pushButton_rs232, Qt::LeftButton);

    startOnPeer();
    QCOMPARE(heard(*m_peer), sixReads);
    m_peer->clearRequests();

    runCycle(w);
    QCOMPARE(heard(*m_peer), QStringList({"10 8222", "10 8004", "10 8006"}) + sixReads);
    const QList<QByteArray> frames = m_peer->requests();
    // Address 01, function 10, register 8222, two registers, four data bytes 00 01 00 00, then the
    // CRC. The next frame has the same layout, with 41CA6666 for 25.3.
    QCOMPARE(frames[0].toHex(' '), QByteArray::fromHex("01108222000204000100005908").toHex(' '));
    QCOMPARE(frames[1].toHex(' '), QByteArray::fromHex("0110800400020441CA66660C12").toHex(' '));
    // The data starts at byte 7, after the address, function, register, count and byte count.
    // 422a0000 is 42.5 as a 32-bit float.
    QCOMPARE(frames[2].mid(7, 4).toHex(), QByteArray("422a0000"));
    QCOMPARE(w.ui.lineEdit_1_3->text(), QStringLiteral("25.3"));
    QCOMPARE(w.ui.lineEdit_1_2->text(), QStringLiteral("42.5"));
    QCOMPARE(w.ui.lineEdit_1_4->text(), QStringLiteral("Manuel"));
    // Zero in these fields means no request is waiting. They are cleared once the writes are done,
    // or the next cycle would send them again.
    QCOMPARE(w.maDialog.requestedMode, 0);
    QCOMPARE(w.tspDialog.requestPending, 0);
    QCOMPARE(w.topDialog.requestPending, 0);

    const QStringList monitor = monitorLines(w);
    // The start filled the first eight lines, so the two values' conversions begin at item 8, five
    // lines each. For 25.3 the fraction has 19 bits left: 0.3 x 524288 = 157286.4, cut to 157286
    // (26666 hex). Added to 41c80000, which is 25, it gives 41ca6666. For 42.5, 0.5 x 262144 =
    // 131072.
    QCOMPARE(monitor.mid(8, 10),
             (QStringList{
                     "centiemes = 0.3",
                     "pas = 8",
                     "pas = 524288",
                     "ecriture binaire de la valeur = 157286",
                     "en hexa = 41ca6666",
                     "centiemes = 0.5",
                     "pas = 4",
                     "pas = 262144",
                     "ecriture binaire de la valeur = 131072",
                     "en hexa = 422a0000",
             }));
    QVERIFY(!monitor.join('\n').contains(QStringLiteral("Erreur")));

    m_peer->clearRequests();
    runCycle(w);
    QCOMPARE(heard(*m_peer), sixReads);
}

// The controller refuses each write but answers the reads as usual. The cycle must report the
// three refusals in the order of the writes and still finish its reading.
void TestAcquisition::rejectedWritesAreReported()
{
    KOLVANE &w = *m_window;
    m_peer->setResponder([this](const QByteArray &request) -> std::vector<PtyPeer::Chunk> {
        if (quint8(request[1]) == modbus::writeMultipleRegisters)
            return {{0, frameWithCrc("019004")}}; // exception 04, device failure
        const std::optional<QByteArray> reply = m_model.processRequest(request);
        return {{0, *reply}};
    });
    startOnPeer();
    w.maDialog.requestedMode = 1;
    w.tspDialog.requestPending = 1;
    w.tspDialog.requestedValue = 30;
    w.topDialog.requestPending = 1;
    w.topDialog.requestedValue = 10;
    runCycle(w);

    const QStringList errors = monitorLines(w).filter(QStringLiteral("==> Erreur"));
    QCOMPARE(errors,
             (QStringList{
                     "==> Erreur d'écriture du mode de fonctionnement",
                     "==> Erreur d'écriture de la consigne",
                     "==> Erreur d'écriture de la puissance de sortie",
             }));
    // A refused request is dropped, not kept for the next cycle.
    QCOMPARE(w.tspDialog.requestPending, 0);
    // The field shows what was read back from the controller, still 20, not the 30 that was asked
    // for.
    QCOMPARE(w.ui.lineEdit_1_3->text(), QStringLiteral("20"));
}

// With no responder the port opens but nothing answers. The acquisition runs all the same, and
// each value is shown and logged as "Error".
void TestAcquisition::silentController()
{
    KOLVANE &w = *m_window;
    m_peer->setResponder({});
    startOnPeer();
    QCOMPARE(w.ui.lineEdit_1_1->text(), QStringLiteral("Error"));
    QCOMPARE(w.ui.lineEdit_1_4->text(), QStringLiteral("Error"));
    QCOMPARE(w.renderThread.runState.loadAcquire(), 1);
    runCycle(w);
    const QStringList log = readText(w.session.logFileName()).split(QLatin1Char('\n'));
    QCOMPARE(log.value(1), QStringLiteral("Température : Error"));
    // Item 11 is the row of the first cycle, after the start's own row.
    verifyMatches(log.value(11), dateTime + R"(\t\d+\tError\tError\tError\tError\tError\tError)");
    QVERIFY(readText(snapshot).endsWith(QStringLiteral("m-A [Mode Manuel]\t:\tError")));
}

void TestAcquisition::dataFolderMissingIsCreated()
{
    QVERIFY(!QDir(QStringLiteral("data")).exists());
    startOnPeer();
    QVERIFY(QFile::exists(m_window->session.logFileName()));
    QVERIFY(QFile::exists(snapshot));
    QVERIFY(monitorLines(*m_window).filter(QStringLiteral("Erreur")).isEmpty());
}

// Write errors must not end the acquisition: both files are made to fail for one cycle, reported,
// then written again by the next cycle once the obstacles are gone.
void TestAcquisition::unwritableDataFilesAreReportedAndRetried()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    const QString log = w.session.logFileName();
    const QString before = readText(snapshot);

    // A full disk for the log, and a snapshot that cannot be replaced.
    QVERIFY(QFile::remove(log));
    // Opening /dev/full works but writing to it fails as on a full disk, so the error comes from
    // the write and not from the opening.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), log));
    QVERIFY(QFile::remove(snapshot));
    // A folder with something in it stands where the snapshot goes, and a file cannot be renamed
    // over it.
    QVERIFY(QDir().mkpath(snapshot + "/held"));
    runCycle(w);
    QCOMPARE(monitorLines(w).filter(QStringLiteral("Erreur")),
             (QStringList{
                     "==> Erreur d'écriture du fichier " + log,
                     "==> Erreur d'écriture du fichier " + snapshot,
             }));
    // The operator sees it on the main tab too, without the monitor.
    QVERIFY(w.statusBar()->isVisible() || !w.isVisible());
    // The texts of all the status bar's labels, so the check does not depend on which label
    // carries the error.
    const QStringList shown = [&w] {
        QStringList texts;
        for (const QLabel *label : w.statusBar()->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }();
    QVERIFY2(shown.contains("Erreur d'écriture : " + snapshot), qPrintable(shown.join('|')));

    // This removes the link, not the device it points to.
    QVERIFY(QFile::remove(log));
    QVERIFY(QDir(snapshot).removeRecursively());
    // Emptied so that the check after the next cycle sees only new messages.
    w.ui.textEdit_2_1->clear();
    runCycle(w);
    QVERIFY(monitorLines(w).filter(QStringLiteral("Erreur")).isEmpty());
    // The log is created again without its start values and titles: the single line is this
    // cycle's row.
    QCOMPARE(readText(log).count(QLatin1Char('\n')), 1);
    QCOMPARE(readText(snapshot).count(QLatin1Char('\n')), 6);
    QVERIFY(before != QStringLiteral("<missing>"));
    for (const QLabel *label : w.statusBar()->findChildren<QLabel *>())
        QVERIFY2(!label->text().contains("Erreur"), qPrintable(label->text()));
}

void TestAcquisition::secondStartStartsANewLog()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    const QString first = w.session.logFileName();
    runCycle(w);
    const QString firstContent = readText(first);
    // A start in another second writes to another log.
    QTest::qWait(1100 - QTime::currentTime().msec() % 1000);
    startOnPeer();
    QVERIFY(w.session.logFileName() != first);
    QCOMPARE(readText(first), firstContent);
    QCOMPARE(w.ui.lineEdit_1_8->text(), QStringLiteral("0"));
    // The names of the new files follow the old ones directly.
    QCOMPARE(w.ui.textEdit_1_1->toPlainText(),
             "./" + first + "\n./data/data_2704_current.txt./" + w.session.logFileName()
                     + "\n./data/data_2704_current.txt");
}

void TestAcquisition::tickEventRunsACycleAndIsConsumed()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    // Type 1 is the number Qt gives its timer events. Handing it to event() directly runs one
    // cycle without waiting for the thread's period.
    QEvent tick(QEvent::Type(1));
    QVERIFY(runAndWaitForCycle(w.session, [&] { QVERIFY(w.renderThread.event(&tick)); }));
    QCOMPARE(w.session.cycleCount(), 1);
}

// Destroying the window has to wake the measuring thread from its sleep; waiting for the sleep to
// end would take the time of a measuring period.
void TestAcquisition::closingWhileMeasuringIsPrompt()
{
    startOnPeer();
    QTest::qWait(200); // the thread is now in its measuring sleep
    QElapsedTimer clock;
    clock.start();
    // The pointer is null from here on, so cleanup() finds no window.
    m_window.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

// The state is stored as an int, which needs no type registration, and turned back into a State by
// the test. Only a new acquisition adds a second log.
void TestAcquisition::startButtonWhileRunningAsks_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("state"); // after the answer
    QTest::addColumn<int>("logs");

    QTest::newRow("Annuler") << "Annuler" << int(AcquisitionSession::State::Running) << 1;
    QTest::newRow("Arrêter") << "Arrêter" << int(AcquisitionSession::State::Idle) << 1;
    QTest::newRow("Nouvelle acquisition")
            << "Nouvelle acquisition" << int(AcquisitionSession::State::Running) << 2;
}

void TestAcquisition::startButtonWhileRunningAsks()
{
    QFETCH(QString, answer);
    QFETCH(int, state);
    QFETCH(int, logs);
    KOLVANE &w = *m_window;
    startOnPeer();
    runCycle(w);
    const QString log = w.session.logFileName();
    const qsizetype shown = w.trendTab->liveModel().size();
    // A new log needs another second for its name.
    if (logs == 2)
        QTest::qWait(1100 - QTime::currentTime().msec() % 1000);

    // It has to exist before the click: the question is asked and answered within the call, and
    // the title is checked as soon as that returns.
    QuestionAnswerer answerer(answer);
    w.on_pushButton_1_3_clicked();
    QCOMPARE(answerer.title(), QStringLiteral("Acquisition en cours"));
    // In the order of the style's button box.
    QCOMPARE(QSet<QString>(answerer.buttons().cbegin(), answerer.buttons().cend()),
             (QSet<QString>{"Arrêter", "Nouvelle acquisition", "Annuler"}));
    // Stopping goes on after the click has returned, so the state is waited for. After "Annuler"
    // it already holds.
    QVERIFY(QTest::qWaitFor([&] { return w.session.state() == AcquisitionSession::State(state); }));
    QCOMPARE(acquisitionLogs("data").size(), logs);

    if (answer == QLatin1String("Arrêter")) {
        // The log ends with its last reading, the folder is free, the link
        // closed and the trend keeps what it shows.
        const QStringList lines = readText(log).split(QLatin1Char('\n'));
        // The 11 lines of the start and one cycle's row, plus the empty item after the last
        // newline: stopping adds no row.
        QCOMPARE(lines.size(), 12 + 1);
        verifyMatches(lines[11], dateTime + R"(\t\d+\t20\t20\t20\t0\t0\tAutomatique)");
        QLockFile other(QStringLiteral("data/kolvane.lock"));
        // With no waiting time, this succeeds only if the stopped acquisition has released the
        // folder's lock.
        QVERIFY(other.tryLock(0));
        QCOMPARE(w.session.link().status, LinkStatus::NotConnected);
        QCOMPARE(w.trendTab->liveModel().size(), shown);
        // Removing the four characters of ".txt" gives the stem that the journal's name shares
        // with the log.
        QVERIFY(readText(log.chopped(4) + "_journal.txt").contains("\t1\tfin\t"));
        QCOMPARE(w.renderThread.runState.loadAcquire(), 0);
    }
}

// Refusing the question must keep both the window and the acquisition; accepting it closes the
// window.
void TestAcquisition::closingWhileRunningAsksFirst()
{
    KOLVANE &w = *m_window;
    w.show();
    startOnPeer();
    {
        // Each answerer lives in its own block, so the first is gone before the second one waits
        // for a question.
        QuestionAnswerer answerer(QStringLiteral("Annuler"));
        QVERIFY(!w.close());
        QCOMPARE(answerer.title(), QStringLiteral("Acquisition en cours"));
        QCOMPARE(QSet<QString>(answerer.buttons().cbegin(), answerer.buttons().cend()),
                 (QSet<QString>{"Quitter", "Annuler"}));
    }
    QVERIFY(w.isVisible());
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);
    {
        QuestionAnswerer answerer(QStringLiteral("Quitter"));
        QVERIFY(w.close());
    }
    QVERIFY(!w.isVisible());

    // Idle, nothing is asked.
    KOLVANE idle;
    idle.show();
    // No answerer is set up here: a question would find nobody to answer it.
    QVERIFY(idle.close());
}

// Against a silent controller a start waits seconds for answers that never
// come: the window's own loop goes on meanwhile, and no exchange runs on it.
void TestAcquisition::theWindowTurnsWhileASilentControllerIsWaitedFor()
{
    KOLVANE &w = *m_window;
    m_peer->setResponder({});
    int turnsWhileStarting = 0;
    QTimer beat;
    // A zero interval fires once per turn of the window's event loop, so the count falls to almost
    // nothing if that loop is held up.
    beat.setInterval(0);
    connect(&beat, &QTimer::timeout, this, [&] {
        if (w.session.state() == AcquisitionSession::State::Starting)
            ++turnsWhileStarting;
    });
    beat.start();
    w.on_pushButton_1_3_clicked();
    // The click returns before the start is over, with the exchanges still to come.
    QCOMPARE(w.session.state(), AcquisitionSession::State::Starting);
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.ui.lineEdit_1_1->text(), QStringLiteral("Error"));
    // Six unanswered reads and a resync: the loop turned many times.
    QVERIFY2(turnsWhileStarting > 10, qPrintable(QString::number(turnsWhileStarting)));

    QThread *exchangeThread = nullptr;
    // The port belongs to the link's own thread, so it is looked at from there. Its thread is then
    // compared with the one running the test, which is the window's.
    onLinkThread(w.session, [&](ControllerLink &link, AcquisitionEngine &) {
        exchangeThread = link.port() ? link.port()->thread() : nullptr;
    });
    QVERIFY(exchangeThread);
    QVERIFY(exchangeThread != QThread::currentThread());
}

// Empty settings mean that no file is written, leaving the name free for the FIFO. The password
// file's name is taken from the config folder: "pw" is reported as config/pw.
void TestAcquisition::unusableMqttSettingsAreSaidAtStart_data()
{
    QTest::addColumn<QByteArray>("settings"); // config/config_mqtt.ini unless a FIFO
    QTest::addColumn<QString>("fifo");
    QTest::addColumn<QString>("said");

    const QByteArray withPassword = "host=127.0.0.1\nuser=op\npassword_file=pw\n";
    QTest::newRow("settings file a FIFO")
            << QByteArray() << "config/config_mqtt.ini"
            << "config/config_mqtt.ini n'est pas un fichier ordinaire.";
    QTest::newRow("password file a FIFO") << withPassword << "config/pw"
                                          << "Le fichier de mot de passe config/pw n'est pas un "
                                             "fichier ordinaire.";
    QTest::newRow("missing cafile") << QByteArray("host=127.0.0.1\ncafile=absent.pem\n") << ""
                                    << "config/config_mqtt.ini : le fichier d'autorité « cafile » "
                                       "absent.pem n'existe pas.";
}

// The start goes on without publishing, and says why, at once: a FIFO read
// as a file would have hung the window on "Démarrage".
void TestAcquisition::unusableMqttSettingsAreSaidAtStart()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, fifo);
    QFETCH(QString, said);
    QDir().mkpath(QStringLiteral("config"));
    if (!settings.isEmpty()) {
        writeBytes(QStringLiteral("config/config_mqtt.ini"), settings);
        QFile::setPermissions(QStringLiteral("config/config_mqtt.ini"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!fifo.isEmpty())
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A blocked start ends the test here rather than at the suite's timeout.
    ::alarm(20);
    // Opening a FIFO to read waits for a writer, and there is none here. An alarm that runs out
    // kills the whole test program, so it is cancelled as soon as the start is over.
    startOnPeer();
    ::alarm(0);
    QVERIFY(monitorLines(*m_window).contains("==> Publication MQTT impossible : " + said));
    QCOMPARE(m_window->session.state(), AcquisitionSession::State::Running);
}

QTEST_MAIN(TestAcquisition)
#include "tst_acquisition.moc"
