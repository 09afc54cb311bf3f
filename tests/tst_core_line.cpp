// The line as the controller is set: the address, the speed and the framing
// on both ends, the timings that follow the speed, the block read and its
// fallback. Against the simulator on a real QSerialPort; a controller that
// answers twice and one that never answers are tst_core_transport's, on the
// scripted line.
#include "link/controllerlink.h"
#include "link/modbus.h"
#include "sim/ptyserver.h"
#include "support/ptypeer.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

Q_DECLARE_METATYPE(LineSettings)

namespace {

LineSettings line(int address, qint32 baud, QSerialPort::Parity parity = QSerialPort::NoParity,
                  QSerialPort::StopBits stopBits = QSerialPort::OneStop)
{
    LineSettings settings;
    settings.address = address;
    settings.baud = baud;
    settings.parity = parity;
    settings.stopBits = stopBits;
    return settings;
}

std::array<QString, 6> truthOf(const ControllerModel &model)
{
    return textsOf(Reading{
            Value::valid(float(model.processValue())), Value::valid(float(model.workingSetpoint())),
            Value::valid(float(model.targetSetpoint())), Value::valid(float(model.targetOutput())),
            Value::valid(float(model.workingOutput())),
            ModeValue::valid(model.mode() == ControllerModel::Mode::Automatic
                                     ? OperatingMode::Automatic
                                     : OperatingMode::Manual)});
}

// A simulator whose six values all differ and stay put, so that a reply
// taken for another request's shows.
std::unique_ptr<PtyServer> frozenController(const ServerOptions &options)
{
    auto server = std::make_unique<PtyServer>(options);
    if (!server->start())
        return nullptr;
    server->setSpeedUp(0.0);
    server->withModel([&options](ControllerModel &model) {
        model.setAddress(modbus::slaveAddress);
        model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
        model.processRequest(modbus::writeRequest(0x8006, 0x41200000)); // T_OP 10
        model.step(95);
        model.setAddress(quint8(options.line.address));
    });
    return server;
}

Reading readCycle(ControllerLink &link, bool *trusted = nullptr)
{
    link.beginSequence();
    const Reading reading = link.readAll();
    const bool ok = link.endSequence();
    if (trusted)
        *trusted = ok;
    return ok ? reading : Reading::allErrors();
}

} // namespace

class TestLine : public QObject
{
    Q_OBJECT

private slots:
    void timingFollowsTheSpeed_data();
    void timingFollowsTheSpeed();
    void silenceBeforeEachRequest_data();
    void silenceBeforeEachRequest();
    void bothEnds_data();
    void bothEnds();
    void blockReadGivesTheSameReading();
    void refusedBlockReadFallsBack_data();
    void refusedBlockReadFallsBack();
    void blockReplyFailuresCountAsAReadsWould();
    void copyOfZeroOutputIsNoMode_data();
    void copyOfZeroOutputIsNoMode();
};

void TestLine::timingFollowsTheSpeed_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<double>("characterMs");
    QTest::addColumn<double>("silenceMs");
    QTest::addColumn<double>("gapMs");
    QTest::addColumn<int>("restOfReadMs"); // of a nine-byte reply
    QTest::addColumn<int>("restOfBlockMs"); // of a 25-byte one
    QTest::addColumn<int>("firstByteMs");

    // clang-format off
    QTest::newRow("9600 8N1, the defaults") << LineSettings{} << 1.0417 << 3.6458 << 1.5625 << 20 << 37 << 300;
    QTest::newRow("1200 8N1") << line(1, 1200) << 8.3333 << 29.1667 << 12.5 << 85 << 219 << 395;
    QTest::newRow("4800 8E1") << line(1, 4800, QSerialPort::EvenParity) << 2.2917 << 8.0208 << 3.4375 << 31 << 68 << 315;
    QTest::newRow("9600 8O1") << line(1, 9600, QSerialPort::OddParity) << 1.1458 << 4.0104 << 1.7188 << 21 << 39 << 300;
    QTest::newRow("9600 8N2") << line(1, 9600, QSerialPort::NoParity, QSerialPort::TwoStop) << 1.1458 << 4.0104 << 1.7188 << 21 << 39 << 300;
    QTest::newRow("19200 8N1") << line(1, 19200) << 0.5208 << 1.8229 << 0.7813 << 20 << 24 << 300;
    QTest::newRow("38400 8N1: fixed silences") << line(1, 38400) << 0.2604 << 1.75 << 0.75 << 20 << 20 << 300;
    QTest::newRow("115200 8E1: fixed silences") << line(1, 115200, QSerialPort::EvenParity) << 0.0955 << 1.75 << 0.75 << 20 << 20 << 300;
    // clang-format on
}

void TestLine::timingFollowsTheSpeed()
{
    QFETCH(LineSettings, settings);
    QFETCH(double, characterMs);
    QFETCH(double, silenceMs);
    QFETCH(double, gapMs);
    QFETCH(int, restOfReadMs);
    QFETCH(int, restOfBlockMs);
    QFETCH(int, firstByteMs);
    QVERIFY(qAbs(settings.characterMs() - characterMs) < 1e-3);
    QVERIFY(qAbs(settings.interFrameSilenceMs() - silenceMs) < 1e-3);
    QVERIFY(qAbs(settings.interCharacterGapMs() - gapMs) < 1e-3);
    QCOMPARE(settings.restOfReplyMs(modbus::readReplyLength), restOfReadMs);
    QCOMPARE(settings.restOfReplyMs(modbus::blockReplyLength), restOfBlockMs);
    QCOMPARE(settings.firstByteBoundMs(), firstByteMs);
    // The one value the link takes at open, the same figures.
    const LineTiming timing = settings.timing();
    QVERIFY(qAbs(timing.characterMs - characterMs) < 1e-3);
    QVERIFY(qAbs(timing.silenceBeforeRequestMs - silenceMs) < 1e-3);
    QVERIFY(qAbs(timing.gapInFrameMs - gapMs) < 1e-3);
    QCOMPARE(timing.restOfReplyMs(modbus::readReplyLength), restOfReadMs);
    QCOMPARE(timing.restOfReplyMs(modbus::blockReplyLength), restOfBlockMs);
    QCOMPARE(timing.firstByteBoundMs, firstByteMs);
}

void TestLine::silenceBeforeEachRequest_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::newRow("1200") << line(1, 1200);
    QTest::newRow("9600") << LineSettings{};
    QTest::newRow("19200") << line(1, 19200);
    QTest::newRow("57600") << line(1, 57600);
}

// A slave hears a new frame only after the silence behind its reply: the
// link leaves it, at the line's speed, before every request.
void TestLine::silenceBeforeEachRequest()
{
    QFETCH(LineSettings, settings);
    PtyPeer peer;
    std::vector<std::chrono::steady_clock::time_point> heard;
    const QByteArray reply = frameWithCrc("01030441CA6666");
    peer.setResponder([&heard, reply](const QByteArray &) {
        heard.push_back(std::chrono::steady_clock::now());
        return std::vector<PtyPeer::Chunk>{{0, reply}};
    });
    ControllerLink link;
    link.setLineSettings(settings);
    QVERIFY(link.open(peer.devicePath()));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(textOf(link.readNumeric(modbus::Parameter::ProcessValue)), QStringLiteral("25.3"));
    double shortest = 1e9;
    peer.whileHeld([&] {
        for (size_t i = 1; i < heard.size(); ++i)
            shortest = std::min(
                    shortest,
                    std::chrono::duration<double, std::milli>(heard[i] - heard[i - 1]).count());
    });
    QVERIFY2(shortest >= settings.interFrameSilenceMs(), qPrintable(QString::number(shortest)));
}

void TestLine::bothEnds_data()
{
    QTest::addColumn<LineSettings>("linkSide");
    QTest::addColumn<LineSettings>("controllerSide");
    QTest::addColumn<bool>("answers");

    // clang-format off
    QTest::newRow("defaults") << LineSettings{} << LineSettings{} << true;
    QTest::newRow("address 17") << line(17, 9600) << line(17, 9600) << true;
    QTest::newRow("address 247, 19200 8E1") << line(247, 19200, QSerialPort::EvenParity) << line(247, 19200, QSerialPort::EvenParity) << true;
    QTest::newRow("2400 8O2") << line(5, 2400, QSerialPort::OddParity, QSerialPort::TwoStop) << line(5, 2400, QSerialPort::OddParity, QSerialPort::TwoStop) << true;
    QTest::newRow("115200") << line(1, 115200) << line(1, 115200) << true;
    QTest::newRow("address 1 asking a controller at 2") << LineSettings{} << line(2, 9600) << false;
    QTest::newRow("address 2 asking a controller at 1") << line(2, 9600) << LineSettings{} << false;
    QTest::newRow("9600 against 19200") << LineSettings{} << line(1, 19200) << false;
    QTest::newRow("19200 against 9600") << line(1, 19200) << LineSettings{} << false;
    // A pseudo-terminal keeps no parity bit: a parity that differs cannot
    // show here, only the speed and the stop bits can.
    QTest::newRow("one stop bit against two") << LineSettings{} << line(1, 9600, QSerialPort::NoParity, QSerialPort::TwoStop) << false;
    // clang-format on
}

void TestLine::bothEnds()
{
    QFETCH(LineSettings, linkSide);
    QFETCH(LineSettings, controllerSide);
    QFETCH(bool, answers);
    ServerOptions options;
    options.line = controllerSide;
    const std::unique_ptr<PtyServer> server = frozenController(options);
    QVERIFY(server);
    ControllerLink link;
    link.setLineSettings(linkSide);
    QVERIFY(link.open(server->slavePath()));
    QCOMPARE(link.port()->baudRate(), linkSide.baud);
    QCOMPARE(link.port()->parity(), linkSide.parity);
    QCOMPARE(link.port()->stopBits(), linkSide.stopBits);

    if (answers) {
        bool trusted = false;
        const Reading reading = readCycle(link, &trusted);
        QVERIFY(trusted);
        QCOMPARE(textsOf(reading), truthOf(server->model()));
        QCOMPARE(link.health().answered, quint64(6));
        QVERIFY(!link.neverAnswered());
    } else {
        // One read is enough to show it: a whole silent cycle is
        // tst_core_transport's.
        link.beginSequence();
        QCOMPARE(link.readNumeric(modbus::Parameter::ProcessValue), Value::error());
        QVERIFY(link.endSequence());
        QCOMPARE(link.health().answered, quint64(0));
        QCOMPARE(link.health().noAnswer, quint64(1));
        QVERIFY(link.neverAnswered());
    }
}

// The values are the same, read in one request or six.
void TestLine::blockReadGivesTheSameReading()
{
    ServerOptions options;
    options.line = line(9, 19200);
    const std::unique_ptr<PtyServer> server = frozenController(options);
    QVERIFY(server);
    ControllerLink link;
    LineSettings settings = options.line;
    link.setLineSettings(settings);
    QVERIFY(link.open(server->slavePath()));
    const Reading six = readCycle(link);
    settings.blockRead = true;
    link.setLineSettings(settings);
    QCOMPARE(link.activeLineSettings().blockRead, false); // until the next open
    QVERIFY(link.open(server->slavePath()));
    const quint64 servedBefore = server->counters().served;
    const Reading block = readCycle(link);
    QCOMPARE(server->counters().served - servedBefore, quint64(2));
    QCOMPARE(textsOf(block), truthOf(server->model()));
    QCOMPARE(block, six);
    QCOMPARE(link.health().answered, quint64(6 + 2));
}

void TestLine::refusedBlockReadFallsBack_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("01 illegal function") << quint8(1) << true;
    QTest::newRow("02 illegal address") << quint8(2) << true;
    QTest::newRow("03 illegal value") << quint8(3) << true;
    QTest::newRow("04 device failure: a failed read, not a refusal") << quint8(4) << false;
}

// A controller that will not serve the block read: the same cycle reads
// the values one by one, and so does every later one, said once.
void TestLine::refusedBlockReadFallsBack()
{
    QFETCH(quint8, code);
    QFETCH(bool, fallsBack);
    const std::unique_ptr<PtyServer> server = frozenController({});
    QVERIFY(server);
    server->queueFault(Fault::exception(code));
    ControllerLink link;
    LineSettings settings;
    settings.blockRead = true;
    link.setLineSettings(settings);
    QVERIFY(link.open(server->slavePath()));
    QSignalSpy notices(&link, &ControllerLink::notice);

    const Reading first = readCycle(link);
    QCOMPARE(link.blockReadRefused(), fallsBack);
    if (fallsBack) {
        QCOMPARE(textsOf(first), truthOf(server->model()));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.at(0).at(0).toString().startsWith(
                         QStringLiteral("==> Lecture groupée refusée par le régulateur")),
                 qPrintable(notices.at(0).at(0).toString()));
    } else {
        QCOMPARE(textOf(first.processValue), QStringLiteral("Error"));
        QCOMPARE(textOf(first.workingSetpoint), QStringLiteral("Error"));
        QCOMPARE(textOf(first.mode), truthOf(server->model())[5]);
        QCOMPARE(notices.size(), 0);
    }
    const quint64 servedBefore = server->counters().served;
    QCOMPARE(textsOf(readCycle(link)), truthOf(server->model()));
    QCOMPARE(server->counters().served - servedBefore, quint64(fallsBack ? 6 : 2));
    QCOMPARE(notices.size(), fallsBack ? 1 : 0);

    // A new start tries the block read again.
    QVERIFY(link.open(server->slavePath()));
    QVERIFY(!link.blockReadRefused());
}

// A block reply cut short or with a bad CRC costs the five values and is
// counted as a single read's would be; the link stays on block reads.
void TestLine::blockReplyFailuresCountAsAReadsWould()
{
    const std::unique_ptr<PtyServer> server = frozenController({});
    QVERIFY(server);
    ControllerLink link;
    LineSettings settings;
    settings.blockRead = true;
    link.setLineSettings(settings);
    QVERIFY(link.open(server->slavePath()));
    server->queueFault(Fault::shortReply(12));
    Reading reading = readCycle(link);
    QCOMPARE(link.health().shortReply, quint64(1));
    QCOMPARE(textOf(reading.workingOutput), QStringLiteral("Error"));
    server->queueFault(Fault::corruptCrc());
    reading = readCycle(link);
    QCOMPARE(link.health().badCrc, quint64(1));
    QCOMPARE(textOf(reading.processValue), QStringLiteral("Error"));
    QVERIFY(!link.blockReadRefused());
    QCOMPARE(textsOf(readCycle(link)), truthOf(server->model()));
}

void TestLine::copyOfZeroOutputIsNoMode_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<bool>("trusted"); // the link has earned trust first
    for (const int turnaround : {0, 25}) {
        for (const int gap : {5, 8, 12})
            QTest::addRow("new link, copy %d ms behind, turnaround %d ms", gap, turnaround)
                    << gap << turnaround << false;
    }
    // The copy as late as the simulator lets it be taken for the mode's
    // reply, so that a link kept from the processor still sends its request
    // before it most times.
    QTest::newRow("trusted link, a reply 150 ms late the cycle before, copy 12 ms behind")
            << 12 << 0 << true;
}

// In "Manuel" at 0 %, wOP's reply has the bytes of the automatic mode's: its
// copy, sent after the silence, is taken for the mode read's reply and reads
// "Automatique". The line is watched behind such a last reply, so the real
// one is heard and the cycle discarded. A new link (each cycle's) watches
// the guard's 30 ms, or longer for a slow controller; a trusted one as long
// as the controller took to answer over the last cycles, which one reply
// 150 ms late makes long. On a new link the real reply comes a few
// milliseconds behind the copy, 20 ms inside the watch; on the trusted one
// 40 ms later than the cycle's other answers, still more than 100 ms inside.
void TestLine::copyOfZeroOutputIsNoMode()
{
    QFETCH(int, gapMs);
    QFETCH(int, turnaroundMs);
    QFETCH(bool, trusted);
    constexpr int cycles = 4;
    ServerOptions options;
    options.wireTiming = true;
    options.turnaroundMs = turnaroundMs;
    auto server = std::make_unique<PtyServer>(options);
    QVERIFY(server->start());
    server->setSpeedUp(0.0);
    server->withModel([](ControllerModel &model) {
        model.processRequest(modbus::writeRequest(
                modbus::registerOf(modbus::Parameter::OperatingMode), modbus::modeManualPattern));
        model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
        model.processRequest(modbus::writeRequest(0x8006, 0)); // T_OP 0
    });
    QCOMPARE(server->model().workingOutput(), 0.0);
    const std::array<QString, 6> truth = truthOf(server->model());
    QCOMPARE(truth[5], QStringLiteral("Manuel"));
    const auto checkShown = [&truth](const Reading &reading) {
        const std::array<QString, 6> shown = textsOf(reading);
        for (size_t k = 0; k < shown.size(); ++k) {
            if (shown[k] != QLatin1String("Error"))
                QCOMPARE(shown[k], truth[k]);
        }
    };
    int discarded = 0;
    int judged = 0;
    for (int i = 0; i < 3 * cycles && judged < cycles && !(trusted && discarded > 0); ++i) {
        ControllerLink link;
        QVERIFY(link.open(server->slavePath()));
        QTest::qWait(100);
        if (trusted) {
            // Trust earned on clean cycles, the last with one reply 150 ms
            // late. Should that reply miss its bound on a loaded machine,
            // the window would not hold it: begin again.
            bool slowHeard = false;
            for (int k = 0; k < SequenceRules::guardedSequences; ++k) {
                const bool last = k == SequenceRules::guardedSequences - 1;
                if (last)
                    server->queueFault(Fault::late(150));
                bool whole = false;
                const Reading reading = readCycle(link, &whole);
                checkShown(reading);
                slowHeard = last && whole && reading.processValue.isValid();
            }
            if (!slowHeard || !link.trusted())
                continue;
        }
        // Only wOP's reply, the fifth, is sent twice. On a new link the
        // first comes 15 ms later than the others, as a controller's answer
        // time varies.
        server->queueFault(Fault::late(trusted ? 0 : 15));
        for (int k = 0; k < 3; ++k)
            server->queueFault(Fault::late(0));
        server->queueFault(Fault::duplicate(gapMs));
        // On the trusted link the real mode reply comes 40 ms later than
        // this cycle's others: only the window of earlier cycles, with its
        // 150 ms, covers it.
        if (trusted)
            server->queueFault(Fault::late(40));
        bool whole = false;
        const quint64 earlyBefore = server->counters().earlyRequests;
        const Reading reading = readCycle(link, &whole);
        // A link kept from the processor between its last look at the line
        // and its mode request sends it into the copy's end: the simulator
        // never hears it, so no watch can show a reply that never comes
        // (link/readme.md, "Not covered"). Not the case under test.
        if (server->counters().earlyRequests != earlyBefore) {
            qInfo("cycle %d: the mode request went into the copy and was not heard", i);
            server->clearFaults();
            continue;
        }
        ++judged;
        discarded += !whole;
        checkShown(reading);
        server->clearFaults();
    }
    // The copy was taken and its real reply heard: not a case that passes
    // for want of the copy.
    QVERIFY(discarded > 0);
}

QTEST_GUILESS_MAIN(TestLine)
#include "tst_core_line.moc"
