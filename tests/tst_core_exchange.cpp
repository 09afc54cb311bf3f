// The exchange: what a reply has to look like, and when, to count, on the
// scripted line and its clock; what only a real port shows (its settings on
// the terminal, a hang-up, names that do not open) against a scripted peer
// on a pseudo-terminal.
#include "link/controllerlink.h"
#include "link/modbus.h"
#include "link/scriptedtransport.h"
#include "support/ptypeer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSerialPort>
#include <QTest>

#include <chrono>
#include <memory>

#include <termios.h>

using Chunks = ScriptedTransport::Answer;
Q_DECLARE_METATYPE(Chunks)

namespace {

// 25.3 and 100 as the controller sends them
const QByteArray reply253 = frameWithCrc("01030441CA6666");
const QByteArray reply100 = frameWithCrc("01030442C80000");

ScriptedTransport::Responder always(Chunks chunks)
{
    return [chunks](const QByteArray &) { return chunks; };
}

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void numericRead_data();
    void numericRead();
    void modeRead_data();
    void modeRead();
    void noReplyIsBounded();
    void lateReplyIsNotTakenForTheNext();
    void lateReplyDuringTheNextExchange();
    void quietDrainMakesNoAnswerDue();
    void noiseBeyondTwoHundredBytes();
    void hangUpMidExchange();
    void write_data();
    void write();
    void noPort();
    void lineSettingsAfterOpen();
    void silenceBeforeEachRequest();
    void ownEchoIsSkipped_data();
    void ownEchoIsSkipped();
    void secondAnswerIsNotTakenForTheNext();
    void hangUpClosesThePortAtOnce();
    void openFailures_data();
    void openFailures();

private:
    ScriptedTransport *m_line = nullptr; // the link's
    std::unique_ptr<ControllerLink> m_link;
};

void TestExchange::init()
{
    auto line = std::make_unique<ScriptedTransport>();
    m_line = line.get();
    m_link = std::make_unique<ControllerLink>(std::move(line));
    QVERIFY(m_link->open(QStringLiteral("COM3")));
}

void TestExchange::cleanup()
{
    m_link.reset();
    m_line = nullptr;
}

void TestExchange::numericRead_data()
{
    // clang-format off
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("gapMs"); // before the follow-up exchange
    const QByteArray crcFlipped = [] { QByteArray r = reply253; r[7] = char(r[7] ^ 0x01); return r; }();
    const QByteArray dataFlipped = [] { QByteArray r = reply253; r[5] = char(r[5] ^ 0x10); return r; }();

    QTest::newRow("complete") << Chunks{{0, reply253}} << "25.3" << 0;
    // 01 03 04 41 0A 00 0A: line feed and zero are data like any other byte
    QTest::newRow("0A and 00 data bytes") << Chunks{{0, frameWithCrc("010304410A000A")}} << "8.62501" << 0;
    // A complete reply is read at once: a byte that follows 15 ms later is
    // not waited for (it would make the reply too long).
    QTest::newRow("no grace wait when complete") << Chunks{{0, reply253}, {15, "\xFF"}} << "25.3" << 40;
    QTest::newRow("rest after 5 ms") << Chunks{{0, reply253.left(1)}, {5, reply253.mid(1)}} << "25.3" << 0;
    QTest::newRow("rest after 15 ms") << Chunks{{0, reply253.left(3)}, {15, reply253.mid(3)}} << "25.3" << 0;
    QTest::newRow("rest after 19.9 ms") << Chunks{{0, reply253.left(1)}, {19.9, reply253.mid(1)}} << "25.3" << 0;
    QTest::newRow("rest after 20.1 ms") << Chunks{{0, reply253.left(1)}, {20.1, reply253.mid(1)}} << "Error" << 0;
    QTest::newRow("no reply") << Chunks{} << "Error" << 0;
    QTest::newRow("short") << Chunks{{0, reply253.left(7)}} << "Error" << 0;
    QTest::newRow("CRC bit flipped") << Chunks{{0, crcFlipped}} << "Error" << 0;
    QTest::newRow("data bit flipped") << Chunks{{0, dataFlipped}} << "Error" << 0;
    // right CRC, wrong header
    QTest::newRow("slave 2") << Chunks{{0, frameWithCrc("02030441CA6666")}} << "Error" << 0;
    QTest::newRow("function 4") << Chunks{{0, frameWithCrc("01040441CA6666")}} << "Error" << 0;
    QTest::newRow("byte count 2") << Chunks{{0, frameWithCrc("01030241CA")}} << "Error" << 0;
    QTest::newRow("exception 83 01") << Chunks{{0, frameWithCrc("018301")}} << "Error" << 0;
    QTest::newRow("exception 83 02") << Chunks{{0, frameWithCrc("018302")}} << "Error" << 0;
    QTest::newRow("exception 83 03") << Chunks{{0, frameWithCrc("018303")}} << "Error" << 0;
    QTest::newRow("exception 83 06") << Chunks{{0, frameWithCrc("018306")}} << "Error" << 0;
    QTest::newRow("leading 00") << Chunks{{0, QByteArray(1, '\x00') + reply253}} << "Error" << 0;
    QTest::newRow("leading F0") << Chunks{{0, QByteArray(1, '\xF0') + reply253}} << "Error" << 0;
    QTest::newRow("leading FF") << Chunks{{0, QByteArray(1, '\xFF') + reply253}} << "Error" << 0;
    // 01 03 04 41 CA 66 66 00 + CRC: one data byte too many, the CRC right for it
    QTest::newRow("one byte too long, right CRC") << Chunks{{0, frameWithCrc("01030441CA666600")}} << "Error" << 0;
    // 01 03 05 41 CA 66 66 + CRC: nine bytes, but a byte count of 5
    QTest::newRow("byte count 05, right CRC") << Chunks{{0, frameWithCrc("01030541CA6666")}} << "Error" << 0;
    QTest::newRow("ninth byte 20.1 ms late") << Chunks{{0, reply253.left(8)}, {20.1, reply253.mid(8)}} << "Error" << 0;
    // The request takes 8.3 ms on the wire; the bound runs from its sending.
    QTest::newRow("reply begins at 291 ms") << Chunks{{291, reply253}} << "25.3" << 0;
    QTest::newRow("reply begins at 292 ms") << Chunks{{292, reply253}} << "Error" << 0;
    QTest::newRow("reply begins at 350 ms") << Chunks{{350, reply253}} << "Error" << 0;
    // clang-format on
}

// Each case is followed by a good exchange: whatever the bad one left on
// the line must be gone by then.
void TestExchange::numericRead()
{
    QFETCH(Chunks, chunks);
    QFETCH(QString, text);
    QFETCH(int, gapMs);
    m_line->setResponder(always(chunks));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::TargetSetpoint)), text);
    m_line->advance(gapMs);
    QCOMPARE(m_line->sent().value(0).frame, QByteArray::fromHex("010380040002AC0A"));

    m_line->setResponder(always({{0, reply100}}));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("100"));
}

void TestExchange::modeRead_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("01 03 04 00 00 00 00 FA 33") << QByteArray::fromHex("01030400000000FA33") << "Automatique";
    QTest::newRow("01 03 04 00 01 00 00 AB F3") << QByteArray::fromHex("01030400010000ABF3") << "Manuel";
    QTest::newRow("manual, last byte F4") << QByteArray::fromHex("01030400010000ABF4") << "Error";
    QTest::newRow("exception 83 02") << frameWithCrc("018302") << "Error";
    QTest::newRow("no reply") << QByteArray() << "Error";
    // clang-format on
}

void TestExchange::modeRead()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    m_line->setResponder(always(reply.isEmpty() ? Chunks{} : Chunks{{0, reply}}));
    QCOMPARE(textOf(m_link->readMode()), text);
    QCOMPARE(m_line->sent().value(0).frame, QByteArray::fromHex("0103822200024C79"));
}

void TestExchange::noReplyIsBounded()
{
    const qint64 before = m_line->nowNs();
    QVERIFY(m_link->receiveFrame(modbus::readReplyLength).isEmpty());
    // Twenty waits of 15 ms, returning neither early nor later.
    QCOMPARE((m_line->nowNs() - before) / 1000000, qint64(300));
}

void TestExchange::lateReplyIsNotTakenForTheNext()
{
    // The first request is answered 400 ms late, past the wait.
    int count = 0;
    m_line->setResponder([&count](const QByteArray &) {
        return ++count == 1 ? Chunks{{400, reply253}} : Chunks{{0, reply100}};
    });
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    // The late reply reaches the driver before the next exchange begins.
    m_line->advance(200);
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("100"));
}

// Back to back, as in a cycle: the late answer lands while the link waits
// for quiet after the failure, so the next request gets its own reply.
void TestExchange::lateReplyDuringTheNextExchange()
{
    int count = 0;
    m_line->setResponder([&count](const QByteArray &) {
        ++count;
        return count == 1 ? Chunks{{400, reply253}} : Chunks{{5, reply100}};
    });
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::WorkingSetpoint)),
             QStringLiteral("100"));
    QCOMPARE(m_link->health().lateDiscarded, quint64(1));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::TargetSetpoint)), QStringLiteral("100"));
    // Once in step again, a lone reply after a timeout is taken.
    count = 0;
    m_line->setResponder([&count](const QByteArray &) {
        return ++count == 1 ? Chunks{} : Chunks{{0, reply253}};
    });
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
}

// The start drains the line without a request: its silence leaves no
// answer due, so the next reply is taken without waiting behind it.
void TestExchange::quietDrainMakesNoAnswerDue()
{
    QVERIFY(m_link->receiveFrame(240).isEmpty());
    m_line->setResponder(always({{0, reply253}, {5, reply100}}));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
}

void TestExchange::noiseBeyondTwoHundredBytes()
{
    int count = 0;
    m_line->setResponder([&count](const QByteArray &) {
        return ++count == 1 ? Chunks{{0, QByteArray(300, '\xFF')}} : Chunks{{0, reply100}};
    });
    const qint64 before = m_line->nowNs();
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QVERIFY(m_line->nowNs() - before < 1000 * 1000000LL);
    // 200 bytes were read; the next flush takes the other 100.
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("100"));
}

void TestExchange::hangUpMidExchange()
{
    PtyPeer peer;
    ControllerLink link;
    QVERIFY(link.open(peer.devicePath()));
    PtyPeer *held = &peer;
    peer.setResponder([held](const QByteArray &) {
        std::thread([held] { held->hangUp(); }).detach();
        return std::vector<PtyPeer::Chunk>{};
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(textOf(link.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    QCOMPARE(textOf(link.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QCOMPARE(textOf(link.readMode()), QStringLiteral("Error"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestExchange::write_data()
{
    // clang-format off
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<int>("result");
    const int done = int(WriteOutcome::Done), failed = int(WriteOutcome::Rejected);
    const int silent = int(WriteOutcome::Unanswered);
    // echo of a two-register write to 0x8004
    QTest::newRow("01 10 80 04 00 02") << Chunks{{0, frameWithCrc("011080040002")}} << done;
    QTest::newRow("echo split") << Chunks{{0, frameWithCrc("011080040002").left(2)}, {8, frameWithCrc("011080040002").mid(2)}} << done;
    QTest::newRow("echo of 0x8006") << Chunks{{0, frameWithCrc("011080060002")}} << failed;
    QTest::newRow("echo bad CRC") << Chunks{{0, QByteArray::fromHex("0110800400020000")}} << failed;
    QTest::newRow("exception 90 01") << Chunks{{0, frameWithCrc("019001")}} << failed;
    QTest::newRow("exception 90 02") << Chunks{{0, frameWithCrc("019002")}} << failed;
    QTest::newRow("exception 90 03") << Chunks{{0, frameWithCrc("019003")}} << failed;
    QTest::newRow("exception 90 06") << Chunks{{0, frameWithCrc("019006")}} << failed;
    QTest::newRow("no reply") << Chunks{} << silent;
    // clang-format on
}

void TestExchange::write()
{
    QFETCH(Chunks, chunks);
    QFETCH(int, result);
    m_line->setResponder(always(chunks));
    QCOMPARE(int(m_link->writePattern(0x8004, 0x41CA6666)), result);
    // A silent controller is counted apart from one that refused.
    QCOMPARE(m_link->health().writeUnanswered, quint64(result == int(WriteOutcome::Unanswered)));
    QCOMPARE(m_link->health().writeRejected, quint64(result == int(WriteOutcome::Rejected)));
    QCOMPARE(m_line->sent().value(0).frame.toHex(' '),
             QByteArray::fromHex("0110800400020441CA66660C12").toHex(' '));
}

void TestExchange::noPort()
{
    ControllerLink closed;
    QCOMPARE(textOf(closed.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("-1"));
    QCOMPARE(textOf(closed.readMode()), QStringLiteral("-1"));
    QCOMPARE(int(closed.writeMode(OperatingMode::Automatic)), int(WriteOutcome::NoPort));
    QVERIFY(!closed.sendFrame(QByteArray("\x01", 1)));
    QCOMPARE(closed.health(), LinkHealth());
}

void TestExchange::lineSettingsAfterOpen()
{
    PtyPeer peer;
    ControllerLink link;
    QVERIFY(link.open(peer.devicePath()));
    termios t{};
    QCOMPARE(::tcgetattr(int(link.port()->handle()), &t), 0);
    QCOMPARE(::cfgetispeed(&t), speed_t(B9600));
    QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
}

// A slave hears a new frame only after 3.5 characters of silence behind its
// reply: on the terminal, whatever the load, never less.
void TestExchange::silenceBeforeEachRequest()
{
    PtyPeer peer;
    ControllerLink link;
    QVERIFY(link.open(peer.devicePath()));
    std::vector<std::chrono::steady_clock::time_point> heard;
    peer.setResponder([&heard](const QByteArray &) {
        heard.push_back(std::chrono::steady_clock::now());
        return std::vector<PtyPeer::Chunk>{{0, reply253}};
    });
    for (int i = 0; i < 6; ++i)
        QCOMPARE(textOf(link.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
    double shortest = 1e9;
    peer.whileHeld([&] {
        for (size_t i = 1; i < heard.size(); ++i)
            shortest = std::min(
                    shortest,
                    std::chrono::duration<double, std::milli>(heard[i] - heard[i - 1]).count());
    });
    QVERIFY2(shortest >= modbus::interFrameSilenceMs, qPrintable(QString::number(shortest)));
}

void TestExchange::ownEchoIsSkipped_data()
{
    // clang-format off
    QTest::addColumn<int>("replyDelayMs"); // after the echo
    QTest::addColumn<bool>("write");
    QTest::newRow("read, reply right behind the echo") << 0 << false;
    QTest::newRow("read, reply 30 ms after the echo") << 30 << false;
    QTest::newRow("write, echo of the write behind ours") << 5 << true;
    // clang-format on
}

// A half-duplex adapter hears what it sends: our request comes back first.
void TestExchange::ownEchoIsSkipped()
{
    QFETCH(int, replyDelayMs);
    QFETCH(bool, write);
    m_line->setResponder([replyDelayMs](const QByteArray &request) {
        const QByteArray reply
                = request.at(1) == 0x10 ? modbus::withCrc(request.left(6)) : reply253;
        return Chunks{{0, request}, {double(replyDelayMs), reply}};
    });
    if (write)
        QCOMPARE(m_link->writePattern(0x8004, 0x41CA6666), WriteOutcome::Done);
    else
        QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)),
                 QStringLiteral("25.3"));
    QCOMPARE(m_link->health().echoesSkipped, quint64(1));
    QCOMPARE(m_link->health().answered, quint64(1));
}

// A controller that answers twice: the second answer is still arriving when
// the next request is due, and is dropped rather than read as its reply.
void TestExchange::secondAnswerIsNotTakenForTheNext()
{
    m_line->setResponder([](const QByteArray &request) {
        const QByteArray reply = request.at(3) == 0x02 ? reply253 : reply100;
        return Chunks{{0, reply}, {1, reply}};
    });
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::WorkingSetpoint)),
             QStringLiteral("100"));
    QCOMPARE(textOf(m_link->readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
    // Each copy was heard before the next request, or that request would
    // have read it; the last one comes after the last read.
    QCOMPARE(m_link->health().lateDiscarded, quint64(2));
}

void TestExchange::hangUpClosesThePortAtOnce()
{
    PtyPeer peer;
    ControllerLink link;
    QVERIFY(link.open(peer.devicePath()));
    QSignalSpy lost(&link, &ControllerLink::lost);
    peer.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 1000);
    QCOMPARE(link.state(), ControllerLink::State::Lost);
    QCOMPARE(link.port(), nullptr);
    // A lost device is a failed read, not a missing port.
    QCOMPARE(textOf(link.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("Error"));
    QCOMPARE(link.health().devicesLost, quint64(1));
    QTest::qWait(100);
    QCOMPARE(lost.size(), 1);
}

void TestExchange::openFailures_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("absent") << QStringLiteral("/dev/kolvane-no-such-port");
    QTest::newRow("COM1 on this system") << QStringLiteral("COM1");
    // clang-format on
}

void TestExchange::openFailures()
{
    QFETCH(QString, name);
    ControllerLink link;
    QString reason;
    QVERIFY(!link.open(name, &reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(link.port(), nullptr);
    QCOMPARE(link.state(), ControllerLink::State::Closed);
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_core_exchange.moc"
