// "Connexion RS232"'s port list and its link test, on pseudo-terminals the
// test makes: the simulator for a controller that answers, a scripted peer
// for one that is silent or answers wrong.
#include "dialogs/portpicker.h"
#include "dialogs/rs232.h"
#include "link/modbus.h"
#include "sim/ptyserver.h"
#include "support/ptypeer.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Checks how ports are listed, chosen and probed, with pseudo-terminals in place of serial
// hardware. The listing is tested first as a plain function and then through the PortPicker
// widget, whose selection must reach the RS232 dialog's field. The probe is likewise called
// directly, once per kind of peer, and then through the test button, where the outcome comes back
// by the testFinished signal. Peers and servers have to outlive the probe that talks to them, and
// the files the tests name are made in the scratch directory entered by init().
class TestPorts : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }

    void stableNamesComeFirst();
    void choosingAPortFillsTheField();
    void probeSaysWhatHappened_data();
    void probeSaysWhatHappened();
    void testRunsOffTheDialogsThread();

private:
    // init() and cleanup() also run around each data row, so a "controller" link or "plain.txt"
    // made for one row is gone from the current directory in the next.
    TemporaryCurrentDir m_dir;
};

// The stable name made by the test, a link to its pseudo-terminal, comes
// before the device's own name, and says which device it stands for.
void TestPorts::stableNamesComeFirst()
{
    PtyPeer peer;
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString stable = byId.filePath("usb-FTDI_FT232R_USB_UART_A10KZ2X1-if00-port0");
    // QFile::link() takes the target first and the link's name second; swapping them would try to
    // create a link at the terminal's own path.
    QVERIFY(QFile::link(peer.devicePath(), stable));
    // A dangling link is no port.
    QVERIFY(QFile::link(byId.filePath("nothing-here"), byId.filePath("usb-gone-if00")));

    const QList<portpicker::Port> ports = portpicker::listPorts(
            {{peer.devicePath(), "Port USB", "FTDI", "A10KZ2X1"}}, byId.path());
    // Two entries for one device: the link and the device's own name. The dangling link would make
    // it three.
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports[0].name, stable);
    QVERIFY2(ports[0].details.contains(QFileInfo(peer.devicePath()).canonicalFilePath()),
             qPrintable(ports[0].details));
    QVERIFY2(ports[0].details.contains("FTDI · n° de série A10KZ2X1"),
             qPrintable(ports[0].details));
    QCOMPARE(ports[1].name, peer.devicePath());

    // The widget shows the same, and "Actualiser" sees a port that came since.
    PortPicker picker([] { return QString(); });
    picker.setByIdFolder(byId.path());
    QCOMPARE(picker.list()->item(0)->data(Qt::UserRole).toString(), stable);
    // The count is compared with its earlier value, not with a fixed number, because the machine
    // running the test may have serial ports of its own in the list.
    const int before = picker.list()->count();
    PtyPeer second;
    QVERIFY(QFile::link(second.devicePath(), byId.filePath("usb-Prolific_PL2303-if00-port0")));
    QTest::mouseClick(picker.findChild<QPushButton *>("pushButton_refresh"), Qt::LeftButton);
    QCOMPARE(picker.list()->count(), before + 1);
    // The new link lands at row 1: after the usb-FTDI link, and still ahead of entries that go by
    // a device name.
    QCOMPARE(picker.list()->item(1)->data(Qt::UserRole).toString(),
             byId.filePath("usb-Prolific_PL2303-if00-port0"));
}

void TestPorts::choosingAPortFillsTheField()
{
    PtyPeer peer;
    RS232 dialog;
    auto picker = dialog.findChild<PortPicker *>();
    QVERIFY(picker);
    picker->setExtraPorts({{peer.devicePath(), {}, {}, {}}});
    dialog.show();
    // The list needs to be laid out on screen before visualItemRect() gives a rectangle worth
    // clicking.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QListWidgetItem *> items
            = picker->list()->findItems(peer.devicePath(), Qt::MatchStartsWith);
    QCOMPARE(items.size(), 1);
    const QRect rect = picker->list()->visualItemRect(items.first());
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list widget itself.
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(dialog.portName(), peer.devicePath());
    QCOMPARE(dialog.ui.lineEdit->text(), peer.devicePath());
}

void TestPorts::probeSaysWhatHappened_data()
{
    QTest::addColumn<QString>("peer"); // "sim", "silent", "badcrc", "exception", "none", "file"
    QTest::addColumn<QString>("expected");

    QTest::newRow("simulator answers") << "sim"
                                       << "Le régulateur répond sur";
    QTest::newRow("silent controller") << "silent"
                                       << "ne répond pas";
    // reply to read PV: slave 1, fn 3, 4 bytes, CRC damaged
    QTest::newRow("bad CRC") << "badcrc"
                             << "n'est pas valable";
    // exception: slave 1, fn 0x83, code 2 (illegal data address)
    QTest::newRow("exception 02") << "exception"
                                  << "exception Modbus 2";
    QTest::newRow("no such port") << "none"
                                  << "ce port n'existe pas";
    QTest::newRow("regular file") << "file"
                                  << "ne s'ouvre pas";
}

void TestPorts::probeSaysWhatHappened()
{
    QFETCH(QString, peer);
    QFETCH(QString, expected);

    // Both owners are declared outside the branches so that whichever peer is made stays alive
    // until probe() has returned. Made inside a branch, its terminal would close before the probe
    // opened it.
    std::unique_ptr<PtyServer> server;
    std::unique_ptr<PtyPeer> scripted;
    QString name;
    if (peer == "sim") {
        ServerOptions options;
        options.linkPath = QDir::current().absoluteFilePath("controller");
        server = std::make_unique<PtyServer>(options);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        name = options.linkPath;
    } else if (peer == "none") {
        // The name lies in the scratch directory, where nothing creates it, so a real ttyUSB9 on
        // the machine cannot change the result.
        name = QDir::current().absoluteFilePath("ttyUSB9");
    } else if (peer == "file") {
        writeBytes("plain.txt", "not a port");
        name = QDir::current().absoluteFilePath("plain.txt");
    } else {
        scripted = std::make_unique<PtyPeer>();
        QByteArray reply;
        // Either reply is a whole frame, so the probe has to judge its content. The first has 3
        // header bytes, 4 data bytes and 2 zero bytes where the CRC belongs. The second gets a
        // valid CRC from withCrc(), so it must be refused for its exception code, not its
        // checksum. For "silent" the reply stays empty.
        if (peer == "badcrc")
            reply = QByteArray::fromHex("010304421C00000000");
        else if (peer == "exception")
            reply = modbus::withCrc(QByteArray::fromHex("018302"));
        // An empty reply becomes an empty list of chunks, which means nothing is sent back. The
        // reply is captured by value because the lambda outlives this branch.
        scripted->setResponder([reply](const QByteArray &) {
            return reply.isEmpty() ? std::vector<PtyPeer::Chunk>{}
                                   : std::vector<PtyPeer::Chunk>{{0, reply}};
        });
        name = scripted->devicePath();
    }
    const QString said = portpicker::probe(name);
    QVERIFY2(said.contains(expected), qPrintable(said));
    // The message has to name the port as it was given: for "sim" that is the link path, not the
    // terminal behind it.
    QVERIFY2(said.contains(name), qPrintable(said));
    // The system's English never reaches the operator.
    for (const char *english : {"No such file", "Permission", "Inappropriate", "error"})
        QVERIFY2(!said.contains(QLatin1String(english)), qPrintable(said));
}

// The dialog keeps answering while the test waits for a controller that
// never answers, and the result arrives on its own.
void TestPorts::testRunsOffTheDialogsThread()
{
    PtyPeer peer;
    peer.setResponder([](const QByteArray &) { return std::vector<PtyPeer::Chunk>{}; });
    RS232 dialog;
    dialog.ui.lineEdit->setText(peer.devicePath());
    auto picker = dialog.findChild<PortPicker *>();
    QSignalSpy finished(picker, &PortPicker::testFinished);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(picker->testButton(), Qt::LeftButton);
    // The peer never answers, so a click that waited for the probe would last until its timeout;
    // returning within 100 ms shows that the wait happens elsewhere.
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(picker->isTesting());
    // The button is disabled while a test runs, which keeps a second click from starting another
    // probe on the same port.
    QVERIFY(!picker->testButton()->isEnabled());
    QVERIFY(picker->resultLabel()->text().contains("en cours"));
    // wait() runs the event loop, which lets the result reach the dialog; 5000 ms is the upper
    // limit, and it returns as soon as the signal comes.
    QVERIFY(finished.wait(5000));
    QVERIFY(picker->testButton()->isEnabled());
    QVERIFY(picker->resultLabel()->text().contains("ne répond pas"));
    QCOMPARE(finished.first().first().toString(), picker->resultLabel()->text());
    QVERIFY(picker->resultLabel()->styleSheet().contains("#a00000"));

    // A controller that answers is told in green.
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath("controller");
    PtyServer server(options);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    dialog.ui.lineEdit->setText(server.linkPath());
    QTest::mouseClick(picker->testButton(), Qt::LeftButton);
    // The first emission is still in the spy, but wait() returns true only for a new one, so the
    // label checked next belongs to this second run.
    QVERIFY(finished.wait(5000));
    QVERIFY(picker->resultLabel()->text().startsWith("Le régulateur répond"));
    QVERIFY(picker->resultLabel()->styleSheet().contains("#1e6e2e"));
}

QTEST_MAIN(TestPorts)
#include "tst_dialogs_ports.moc"
