// The window's own link operations: the thin layer over the exchange that
// the start, the cycle and the tests call.
#include "app/kolvane.h"
#include "support/windowlink.h"
#include "support/ptypeer.h"

#include <QLineEdit>
#include <QPointer>
#include <QSerialPort>
#include <QTest>
#include <QTextEdit>

#include <cstring>

// Checks the window's serial link calls against a pseudo-terminal peer that stands in for the
// controller. A typical test types the peer's device path into the port dialog, opens the link
// under the name the dialog returns, then compares the bytes exchanged and the text left in the
// trace box. The path has to be typed before the link is opened, because the name is taken from
// the dialog at that moment. The class holds no members: windows and peers are locals of the test
// that needs them, so nothing carries over from one test to the next.
class TestWindowLink : public QObject
{
    Q_OBJECT

private slots:
    void withoutPortNothingIsSentOrTraced();
    void openPortReleasesTheOldPortEvenOnFailure_data();
    void openPortReleasesTheOldPortEvenOnFailure();
    void receiveFrameFillsTheCallersBuffer();
    void receiveFrameLeavesTheBufferAloneWithoutReply();
    void crcIsStoredLowByteFirst();
    void writesSendTheirFramesAndTrace();
};

void TestWindowLink::withoutPortNothingIsSentOrTraced()
{
    KOLVANE w;
    QVERIFY(linkPort(w).isNull());
    QCOMPARE(w.readProcessValue(), QStringLiteral("-1"));
    QCOMPARE(w.readWorkingSetpoint(), QStringLiteral("-1"));
    QCOMPARE(w.readTargetSetpoint(), QStringLiteral("-1"));
    QCOMPARE(w.readTargetOutput(), QStringLiteral("-1"));
    QCOMPARE(w.readWorkingOutput(), QStringLiteral("-1"));
    QCOMPARE(w.readOperatingMode(), QStringLiteral("-1"));
    QCOMPARE(w.sendFrame("\x01\x03", 2), -1);
    w.writeOperatingMode(1);
    w.writeTargetSetpoint(25.3);
    w.writeTargetOutput(50);
    // Checked once after all the calls, so a trace line from any of the reads or writes above
    // would show here.
    QVERIFY(w.ui.textEdit_2_1->toPlainText().isEmpty());
}

void TestWindowLink::openPortReleasesTheOldPortEvenOnFailure_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("absent") << QStringLiteral("/dev/kolvane-no-such-port");
    // clang-format on
}

void TestWindowLink::openPortReleasesTheOldPortEvenOnFailure()
{
    QFETCH(QString, name);
    PtyPeer peer;
    KOLVANE w;
    w.rs232Dialog.ui.lineEdit->setText(peer.devicePath());
    QVERIFY(openLink(w, w.rs232Dialog.portName()));
    // QPointer turns null when its object is destroyed, so the check on it below proves the old
    // port was deleted, not merely dropped by the window.
    QPointer<QSerialPort> old = linkPort(w);
    w.rs232Dialog.ui.lineEdit->setText(name);
    QVERIFY(!openLink(w, w.rs232Dialog.portName()));
    QVERIFY(linkPort(w).isNull());
    QVERIFY(old.isNull());
}

void TestWindowLink::receiveFrameFillsTheCallersBuffer()
{
    PtyPeer peer;
    KOLVANE w;
    QVERIFY(!openLink(w, w.rs232Dialog.portName())); // "COM1" does not exist here
    w.rs232Dialog.ui.lineEdit->setText(peer.devicePath());
    QVERIFY(openLink(w, w.rs232Dialog.portName()));

    char buffer[256];
    // The filler differs from the terminating zero, so bytes that were written can be told from
    // untouched ones.
    std::memset(buffer, 0x55, sizeof buffer);
    // 01 03 04 41 0A 00 0A + CRC: line feed and zero bytes inside the reply
    const QByteArray reply = frameWithCrc("010304410A000A");
    peer.send(reply);
    w.receiveFrame(buffer, 9);
    QCOMPARE(QByteArray(buffer, 9), reply);
    // A zero follows the 9 bytes asked for, so the caller's buffer needs room for one byte more
    // than the length passed.
    QCOMPARE(buffer[9], '\0');
    QCOMPARE(buffer[10], '\x55');
}

void TestWindowLink::receiveFrameLeavesTheBufferAloneWithoutReply()
{
    PtyPeer peer;
    KOLVANE w;
    w.rs232Dialog.ui.lineEdit->setText(peer.devicePath());
    QVERIFY(openLink(w, w.rs232Dialog.portName()));
    char buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    w.receiveFrame(buffer, 9);
    // The whole buffer is compared: without a reply not even the terminating zero is written.
    QCOMPARE(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, '\x55'));
}

void TestWindowLink::crcIsStoredLowByteFirst()
{
    // write tSP 25.3: 01 10 80 04 00 02 04 41 CA 66 66, CRC 0C 12
    unsigned char frame[13]
            = {0x01, 0x10, 0x80, 0x04, 0x00, 0x02, 0x04, 0x41, 0xCA, 0x66, 0x66, 0, 0};
    // The length counts only the bytes before the CRC; the call itself stores the result in the
    // two that follow, here 11 and 12.
    QCOMPARE(KOLVANE::modbusCrc16(frame, 11), quint16(0x120C));
    QCOMPARE(frame[11], 0x0C);
    QCOMPARE(frame[12], 0x12);
}

void TestWindowLink::writesSendTheirFramesAndTrace()
{
    PtyPeer peer;
    peer.setResponder([](const QByteArray &request) {
        // A Modbus multiple-register write is acknowledged with the request's first six bytes
        // (address, function, start register, register count) and a fresh CRC.
        return std::vector<PtyPeer::Chunk>{{0, modbus::withCrc(request.left(6))}};
    });
    KOLVANE w;
    w.rs232Dialog.ui.lineEdit->setText(peer.devicePath());
    QVERIFY(openLink(w, w.rs232Dialog.portName()));

    w.writeOperatingMode(2);
    QVERIFY(w.ui.textEdit_2_1->toPlainText().isEmpty());
    w.writeOperatingMode(0);
    w.writeOperatingMode(3);
    w.writeTargetSetpoint(25.3);
    w.writeTargetOutput(100);
    const QList<QByteArray> heard = peer.requests();
    // Five writes but three frames: the three mode calls put only one on the line.
    QCOMPARE(heard.size(), 3);
    QCOMPARE(heard[0].toHex(' '), QByteArray::fromHex("01108222000204000100005908").toHex(' '));
    QCOMPARE(heard[1].toHex(' '), QByteArray::fromHex("0110800400020441CA66660C12").toHex(' '));
    QCOMPARE(heard[2].toHex(' '), QByteArray::fromHex("0110800600020442C8000087C5").toHex(' '));
    // The mode frame leaves no trace. For 25.3 the float's exponent is 4, so one unit is 2^23 /
    // 2^4 = 524288 mantissa steps, or 8 * 65536, and 0.3 * 524288 truncates to 157286. For 100 the
    // exponent is 6, giving 131072 steps and no fraction.
    QCOMPARE(w.ui.textEdit_2_1->toPlainText(),
             QStringLiteral("centiemes = 0.3\npas = 8\npas = 524288\n"
                            "ecriture binaire de la valeur = 157286\nen hexa = 41ca6666\n"
                            "centiemes = 0\npas = 2\npas = 131072\n"
                            "ecriture binaire de la valeur = 0\nen hexa = 42c80000\n"));
}

QTEST_MAIN(TestWindowLink)
#include "tst_window_link.moc"
