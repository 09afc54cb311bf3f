// The exchange's rules on a scripted line in memory, on its own clock:
// echoes, copies, strays, resync, the first-byte and rest-of-reply bounds at
// each speed, a silent controller and a lost adapter. Every wait is the fake
// clock's, so each case runs in milliseconds and no margin is the
// scheduler's.
#include "link/controllerlink.h"
#include "link/modbus.h"
#include "link/scriptedtransport.h"

#include <QSignalSpy>
#include <QTest>

#include <bit>
#include <map>

using Answer = ScriptedTransport::Answer;
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(LineSettings)

namespace {

// The controller's five values, all different, so that a reply taken for
// another request shows.
const std::map<quint16, float> values = {
        {0x8002, 25.5f}, // PV
        {0x8004, 30.0f}, // tSP
        {0x8006, 40.0f}, // T_OP
        {0x8008, 12.5f}, // wOP
        {0x800A, 28.0f}, // wSP
};

QByteArray bytesOf(quint32 pattern)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(quint8(pattern >> shift));
    return out;
}

// The reply the controller gives to request: a read of one value, of the
// block of five, of the mode (automatic), or a write's echo.
QByteArray replyTo(const QByteArray &request)
{
    const quint8 address = quint8(request.at(0));
    const quint8 function = quint8(request.at(1));
    const quint16 first = quint16(quint8(request.at(2)) << 8 | quint8(request.at(3)));
    const int registers = quint8(request.at(5));
    if (function == modbus::writeMultipleRegisters)
        return modbus::withCrc(request.left(6));
    QByteArray reply;
    reply += char(address);
    reply += char(function);
    reply += char(2 * registers);
    for (int r = 0; r < registers; r += 2) {
        const quint16 at = quint16(first + r);
        reply += at == modbus::registerOf(modbus::Parameter::OperatingMode)
                ? bytesOf(modbus::modeAutomaticPattern)
                : bytesOf(std::bit_cast<quint32>(values.at(at)));
    }
    return modbus::withCrc(reply);
}

const Reading truth{Value::valid(25.5), Value::valid(28.0),
                    Value::valid(30.0), Value::valid(40.0),
                    Value::valid(12.5), ModeValue::valid(OperatingMode::Automatic)};

// 01 03 04 41 CA 66 66: 25.3 as the controller sends it
const QByteArray reply253 = modbus::withCrc(QByteArray::fromHex("01030441CA6666"));

LineSettings line(qint32 baud, QSerialPort::Parity parity = QSerialPort::NoParity)
{
    LineSettings settings;
    settings.baud = baud;
    settings.parity = parity;
    return settings;
}

struct Rig
{
    explicit Rig(const LineSettings &settings = {})
    {
        auto owned = std::make_unique<ScriptedTransport>();
        scripted = owned.get();
        link = std::make_unique<ControllerLink>(std::move(owned));
        link->setLineSettings(settings);
        scripted->setResponder([](const QByteArray &request) {
            return Answer{{0, replyTo(request)}};
        });
        open = link->open(QStringLiteral("COM7"));
    }
    double nowMs() const { return scripted->nowNs() / 1e6; }
    // One cycle as the engine runs it: a sequence found suspect shows
    // nothing of its own.
    Reading cycle()
    {
        link->beginSequence();
        const Reading reading = link->readAll();
        return link->endSequence() ? reading : Reading::allErrors();
    }

    ScriptedTransport *scripted = nullptr;
    std::unique_ptr<ControllerLink> link;
    bool open = false;
};

// Each value is its own or "Error", never another's; true when all are own.
bool ownOrError(const Reading &reading, QString *wrong)
{
    bool whole = true;
    const auto check = [&](const Value &shown, const Value &own, const char *name) {
        if (shown.isValid() && shown != own)
            *wrong += QStringLiteral("%1 shows %2 ").arg(name).arg(shown.number);
        whole = whole && shown == own;
    };
    check(reading.processValue, truth.processValue, "PV");
    check(reading.workingSetpoint, truth.workingSetpoint, "wSP");
    check(reading.targetSetpoint, truth.targetSetpoint, "tSP");
    check(reading.targetOutput, truth.targetOutput, "T_OP");
    check(reading.workingOutput, truth.workingOutput, "wOP");
    whole = whole && reading.mode == truth.mode;
    return whole;
}

const QList<qint32> speeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void firstByteBound_data();
    void firstByteBound();
    void restOfReplyBound_data();
    void restOfReplyBound();
    void silenceBeforeEachRequest_data();
    void silenceBeforeEachRequest();
    void echoIsSkipped_data();
    void echoIsSkipped();
    void replyAndItsCopy_data();
    void replyAndItsCopy();
    void strayBytes_data();
    void strayBytes();
    void resyncAfterAFailure_data();
    void resyncAfterAFailure();
    void copyOfZeroOutputIsNoMode_data();
    void copyOfZeroOutputIsNoMode();
    void watchBehindTheCopy_data();
    void watchBehindTheCopy();
    void misbehavingControllerShowsNoForeignValue_data();
    void misbehavingControllerShowsNoForeignValue();
    void silentControllerCostsOneBound();
    void neverAnsweredGivesOneHint();
    void lateWakeUpStillHearsTheLine();
    void cancelSendsNothing();
    void reopenBackoff();
    void unplugAndReopen();
    void reopenRestartsEveryStationsTrust();
};

void TestTransport::firstByteBound_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<double>("leadMs"); // the reply's first byte against the bound
    QTest::addColumn<bool>("answered");
    for (qint32 baud : speeds) {
        QTest::addRow("%d, 1 ms inside", baud) << line(baud) << -1.0 << true;
        QTest::addRow("%d, 1 ms past", baud) << line(baud) << 1.0 << false;
    }
    QTest::newRow("4800 8E1, 1 ms inside") << line(4800, QSerialPort::EvenParity) << -1.0 << true;
    QTest::newRow("4800 8E1, 1 ms past") << line(4800, QSerialPort::EvenParity) << 1.0 << false;
}

// The bound runs from the request's sending; the script times the reply from
// the request's last byte on the wire, so the request's own time is taken off.
void TestTransport::firstByteBound()
{
    QFETCH(LineSettings, settings);
    QFETCH(double, leadMs);
    QFETCH(bool, answered);
    Rig rig(settings);
    QVERIFY(rig.open);
    const LineTiming timing = settings.timing();
    const double wireMs = modbus::readRequestLength * timing.characterMs;
    const double firstMs = timing.firstByteBoundMs - wireMs + leadMs;
    rig.scripted->queueAnswer({{firstMs, reply253.left(1)}, {0.5, reply253.mid(1)}});
    const double before = rig.nowMs();
    QCOMPARE(textOf(rig.link->readNumeric(modbus::Parameter::ProcessValue)),
             answered ? QStringLiteral("25.3") : QStringLiteral("Error"));
    QCOMPARE(rig.link->health().noAnswer, quint64(answered ? 0 : 1));
    if (!answered) {
        // Given up at the bound, not later.
        const double waited = rig.nowMs() - before - timing.silenceBeforeRequestMs;
        QVERIFY2(waited <= timing.firstByteBoundMs + 0.01, qPrintable(QString::number(waited)));
        // The late reply is heard and dropped before the next request.
        QCOMPARE(textOf(rig.link->readNumeric(modbus::Parameter::TargetSetpoint)),
                 QStringLiteral("30"));
        QCOMPARE(rig.link->health().lateDiscarded, quint64(1));
    }
}

void TestTransport::restOfReplyBound_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<double>("leadMs"); // the last byte against the bound
    QTest::addColumn<int>("pieces");
    QTest::addColumn<bool>("answered");
    for (qint32 baud : speeds) {
        QTest::addRow("%d, read, 1 ms inside", baud) << line(baud) << 9 << -1.0 << 2 << true;
        QTest::addRow("%d, read, 1 ms past", baud) << line(baud) << 9 << 1.0 << 2 << false;
        QTest::addRow("%d, read in 9 pieces, inside", baud) << line(baud) << 9 << -1.0 << 9 << true;
        QTest::addRow("%d, block, 1 ms inside", baud) << line(baud) << 25 << -1.0 << 3 << true;
        QTest::addRow("%d, block, 1 ms past", baud) << line(baud) << 25 << 1.0 << 3 << false;
    }
}

// Once a reply has begun, the rest must come within the line's time for it;
// how it is split does not matter.
void TestTransport::restOfReplyBound()
{
    QFETCH(LineSettings, settings);
    QFETCH(int, expectedLength);
    QFETCH(double, leadMs);
    QFETCH(int, pieces);
    QFETCH(bool, answered);
    settings.blockRead = expectedLength == modbus::blockReplyLength;
    Rig rig(settings);
    QVERIFY(rig.open);
    const QByteArray reply
            = replyTo(settings.blockRead ? modbus::blockReadRequest()
                                         : modbus::readRequest(modbus::Parameter::ProcessValue));
    const double restMs = settings.timing().restOfReplyMs(expectedLength) + leadMs;
    Answer answer{{2, reply.left(1)}};
    const qsizetype step = (reply.size() - 1 + pieces - 2) / (pieces - 1);
    for (qsizetype at = 1; at < reply.size(); at += step)
        answer.append({restMs / (pieces - 1), reply.mid(at, step)});
    rig.scripted->queueAnswer(answer);
    rig.link->beginSequence();
    const Reading reading = rig.link->readAll();
    QCOMPARE(reading.processValue, answered ? truth.processValue : Value::error());
    QCOMPARE(rig.link->health().shortReply, quint64(answered ? 0 : 1));
}

void TestTransport::silenceBeforeEachRequest_data()
{
    QTest::addColumn<LineSettings>("settings");
    for (qint32 baud : speeds)
        QTest::addRow("%d", baud) << line(baud);
    QTest::newRow("9600 8O1") << line(9600, QSerialPort::OddParity);
}

// The 3.5 characters a slave needs behind its reply, left before every
// request, and no more: the fast lines' sub-millisecond silences are not
// rounded up to a millisecond.
void TestTransport::silenceBeforeEachRequest()
{
    QFETCH(LineSettings, settings);
    Rig rig(settings);
    QVERIFY(rig.open);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rig.cycle(), truth);
    const double silenceMs = settings.timing().silenceBeforeRequestMs;
    const auto &sent = rig.scripted->sent();
    QCOMPARE(sent.size(), 18);
    for (qsizetype i = 1; i < sent.size(); ++i) {
        const double quietMs = sent[i].quietBeforeNs / 1e6;
        QVERIFY2(quietMs >= silenceMs && quietMs < silenceMs + 0.01,
                 qPrintable(QStringLiteral("request %1: %2 ms").arg(i).arg(quietMs)));
    }
}

void TestTransport::echoIsSkipped_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("echoPieces");
    QTest::addColumn<double>("replyAfterMs"); // behind the echo
    QTest::addColumn<bool>("replies");
    QTest::newRow("read, reply right behind") << false << 1 << 0.0 << true;
    QTest::newRow("read, echo in three pieces") << false << 3 << 1.0 << true;
    QTest::newRow("read, reply 30 ms behind") << false << 1 << 30.0 << true;
    QTest::newRow("read, reply 250 ms behind") << false << 1 << 250.0 << true;
    QTest::newRow("read, only the echo") << false << 1 << 0.0 << false;
    QTest::newRow("write, its echo behind ours") << true << 1 << 5.0 << true;
    QTest::newRow("write, only our echo") << true << 2 << 0.0 << false;
}

// A half-duplex adapter hears what it sends: our request comes back first,
// and the reply's bounds then run as if it had not.
void TestTransport::echoIsSkipped()
{
    QFETCH(bool, write);
    QFETCH(int, echoPieces);
    QFETCH(double, replyAfterMs);
    QFETCH(bool, replies);
    Rig rig;
    rig.scripted->setResponder([=](const QByteArray &request) {
        Answer answer;
        const qsizetype step = (request.size() + echoPieces - 1) / echoPieces;
        for (qsizetype at = 0; at < request.size(); at += step)
            answer.append({at == 0 ? 0.0 : 0.5, request.mid(at, step)});
        if (replies)
            answer.append({replyAfterMs, replyTo(request)});
        return answer;
    });
    if (write) {
        QCOMPARE(rig.link->writePattern(0x8004, 0x41CA6666),
                 replies ? WriteOutcome::Done : WriteOutcome::Unanswered);
    } else {
        QCOMPARE(rig.link->readNumeric(modbus::Parameter::ProcessValue),
                 replies ? truth.processValue : Value::error());
    }
    QCOMPARE(rig.link->health().echoesSkipped, quint64(1));
    QCOMPARE(rig.link->health().answered, quint64(replies ? 1 : 0));
    QCOMPARE(rig.link->health().noAnswer, quint64(replies ? 0 : 1));
}

void TestTransport::replyAndItsCopy_data()
{
    QTest::addColumn<double>("copyAfterMs");
    QTest::addColumn<bool>("blockRead");
    QTest::addColumn<bool>("firstTrusted");
    for (const bool block : {false, true}) {
        const char *read = block ? ", block read" : "";
        // Right behind: cut to the reply's length, the rest heard as idle.
        QTest::addRow("copy stuck to the reply%s", read) << 0.0 << block << true;
        QTest::addRow("copy 2 ms behind%s", read) << 2.0 << block << true;
        // Past the silence before the next request: the first cycle of six
        // reads takes a copy for a reply and must show nothing; the guard
        // then waits for it. The block's copy is too long for the mode's
        // reply, which is found behind it.
        QTest::addRow("copy 20 ms behind%s", read) << 20.0 << block << block;
        QTest::addRow("copy 35 ms behind%s", read) << 35.0 << block << block;
    }
}

// A controller that answers twice: no copy is ever taken for a value, and
// once the guard is up every cycle is whole.
void TestTransport::replyAndItsCopy()
{
    QFETCH(double, copyAfterMs);
    QFETCH(bool, blockRead);
    QFETCH(bool, firstTrusted);
    LineSettings settings;
    settings.blockRead = blockRead;
    Rig rig(settings);
    rig.scripted->setResponder([=](const QByteArray &request) {
        return Answer{{0, replyTo(request)}, {copyAfterMs, replyTo(request)}};
    });
    QString wrong;
    const Reading first = rig.cycle();
    ownOrError(first, &wrong);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(first == truth, firstTrusted);
    for (int i = 0; i < 5; ++i) {
        rig.scripted->advance(1000);
        QCOMPARE(rig.cycle(), truth);
    }
    QVERIFY(rig.link->guarding());
    const int exchanges = blockRead ? 2 : 6;
    QCOMPARE(rig.link->health().answered, quint64(6 * exchanges - (firstTrusted ? 0 : 1)));
}

void TestTransport::strayBytes_data()
{
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<int>("afterRequest"); // -1: before the cycle
    QTest::addColumn<double>("atMs"); // behind that request's reply
    QTest::addColumn<bool>("trusted");
    const QByteArray garbage = QByteArray::fromHex("FF00A5");
    const QByteArray otherFrame = modbus::withCrc(QByteArray::fromHex("0103044200CCCC"));
    QTest::newRow("garbage before the cycle") << garbage << -1 << 0.0 << true;
    QTest::newRow("a frame before the cycle") << otherFrame << -1 << 0.0 << true;
    // In the silence before the next request: heard, so that request is
    // not sent into it, but a reply taken earlier may have been a stray.
    QTest::newRow("garbage between two replies") << garbage << 0 << 1.0 << false;
    QTest::newRow("a frame between two replies") << otherFrame << 2 << 1.0 << false;
    // During the next request's wait: its reply is not that frame.
    QTest::newRow("a frame while the next is awaited") << otherFrame << 1 << 5.0 << false;
}

void TestTransport::strayBytes()
{
    QFETCH(QByteArray, stray);
    QFETCH(int, afterRequest);
    QFETCH(double, atMs);
    QFETCH(bool, trusted);
    Rig rig;
    int count = 0;
    rig.scripted->setResponder([&](const QByteArray &request) {
        Answer answer{{0, replyTo(request)}};
        if (count++ == afterRequest)
            answer.append({atMs, stray});
        return answer;
    });
    if (afterRequest < 0) {
        rig.scripted->sendAt(0, stray);
        rig.scripted->advance(10);
    }
    const Reading reading = rig.cycle();
    QString wrong;
    ownOrError(reading, &wrong);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(reading == truth, trusted);
    QCOMPARE(rig.link->health().sequencesDiscarded, quint64(trusted ? 0 : 1));
    QVERIFY(rig.link->health().lateDiscarded >= 1);
    QVERIFY(rig.link->guarding());
    // Nothing of the stray is left for the next cycle.
    rig.scripted->advance(1000);
    QCOMPARE(rig.cycle(), truth);
}

void TestTransport::resyncAfterAFailure_data()
{
    QTest::addColumn<Answer>("failure");
    QTest::addColumn<QString>("counted");
    const QByteArray crcFlipped = [] {
        QByteArray r = reply253;
        r[7] = char(r[7] ^ 0x01);
        return r;
    }();
    QTest::newRow("bad CRC") << Answer{{0, crcFlipped}} << "badCrc";
    QTest::newRow("short") << Answer{{0, reply253.left(6)}} << "shortReply";
    QTest::newRow("garbage") << Answer{{0, QByteArray(9, '\xFF')}} << "badCrc";
    QTest::newRow("a frame of slave 2")
            << Answer{{0, modbus::withCrc(QByteArray::fromHex("02030441CA6666"))}} << "foreign";
    QTest::newRow("no answer") << Answer{} << "noAnswer";
    QTest::newRow("answered 450 ms late") << Answer{{450, reply253}} << "noAnswer";
    QTest::newRow("garbage, then more 100 ms on")
            << Answer{{0, QByteArray(9, '\xFF')}, {100, QByteArray(5, '\x55')}} << "badCrc";
}

// After a failed exchange, nothing is sent until the line has been quiet
// for the resync period, so whatever the controller still sends for the
// failed request is dropped, never taken for the next reply.
void TestTransport::resyncAfterAFailure()
{
    QFETCH(Answer, failure);
    QFETCH(QString, counted);
    Rig rig;
    rig.scripted->queueAnswer(failure);
    QCOMPARE(rig.link->readNumeric(modbus::Parameter::ProcessValue), Value::error());
    QCOMPARE(rig.link->readNumeric(modbus::Parameter::TargetSetpoint), truth.targetSetpoint);
    const LinkHealth &health = rig.link->health();
    const std::map<QString, quint64> counts = {{"badCrc", health.badCrc},
                                               {"shortReply", health.shortReply},
                                               {"foreign", health.foreign},
                                               {"noAnswer", health.noAnswer}};
    for (const auto &[name, count] : counts)
        QCOMPARE(count, quint64(name == counted ? 1 : 0));
    const auto &sent = rig.scripted->sent();
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent[1].quietBeforeNs >= qint64(ControllerLink::resyncQuietMs) * 1000000,
             qPrintable(QString::number(sent[1].quietBeforeNs / 1e6)));
    QCOMPARE(rig.scripted->pendingBytes(), 0);
}

void TestTransport::copyOfZeroOutputIsNoMode_data()
{
    QTest::addColumn<double>("gapMs");
    QTest::addColumn<double>("answerMs"); // the controller's, behind each request
    for (const double answer : {0.0, 25.0, 60.0}) {
        for (const double gap : {5.0, 8.0, 12.0})
            QTest::addRow("copy %g ms behind, answers in %g ms", gap, answer) << gap << answer;
    }
}

// In "Manuel" at 0 %, wOP's reply has the bytes of the automatic mode's: its
// copy, sent after the silence, is taken for the mode read's reply. The line
// is watched behind such a last reply for as long as the controller takes to
// answer, so the real one is heard and the cycle shows nothing, never
// "Automatique". Each cycle is a new link's first, before any guard.
void TestTransport::copyOfZeroOutputIsNoMode()
{
    QFETCH(double, gapMs);
    QFETCH(double, answerMs);
    const quint16 wop = modbus::registerOf(modbus::Parameter::WorkingOutput);
    const quint16 mode = modbus::registerOf(modbus::Parameter::OperatingMode);
    for (int i = 0; i < 3; ++i) {
        Rig rig;
        ScriptedTransport *line = rig.scripted;
        const double characterMs = LineSettings{}.characterMs();
        // The controller sends one frame after the other, each byte a
        // character's time on the wire: a frame is given as its first byte,
        // then the rest.
        double busyUntilMs = 0; // on the line's clock
        rig.scripted->setResponder([&, line](const QByteArray &request) {
            const quint16 first = quint16(quint8(request.at(2)) << 8 | quint8(request.at(3)));
            QByteArray reply = replyTo(request);
            if (first == wop || first == mode) {
                const quint32 pattern
                        = first == wop ? modbus::modeAutomaticPattern : modbus::modeManualPattern;
                reply = modbus::withCrc(QByteArray::fromHex("010304") + bytesOf(pattern));
            }
            const double endMs = line->nowNs() / 1e6 + request.size() * characterMs;
            const double frameMs = reply.size() * characterMs;
            const double beginMs = std::max(endMs + answerMs, busyUntilMs);
            Answer answer{{beginMs - endMs + characterMs, reply.left(1)},
                          {frameMs - characterMs, reply.mid(1)}};
            busyUntilMs = beginMs + frameMs;
            if (first == wop) {
                answer.append({gapMs + characterMs, reply.left(1)});
                answer.append({frameMs - characterMs, reply.mid(1)});
                busyUntilMs += gapMs + frameMs;
            }
            return answer;
        });
        rig.link->beginSequence();
        const Reading reading = rig.link->readAll();
        const bool trusted = rig.link->endSequence();
        if (trusted)
            QCOMPARE(reading.mode, ModeValue::valid(OperatingMode::Manual));
        // Where the copy begins before the mode's own reply it is taken,
        // and the real reply heard behind it.
        const LineTiming timing = rig.link->timing();
        const double realReplyMs = timing.silenceBeforeRequestMs
                + modbus::readRequestLength * timing.characterMs + answerMs;
        if (gapMs < realReplyMs)
            QVERIFY(!trusted);
    }
}

void TestTransport::watchBehindTheCopy_data()
{
    QTest::addColumn<int>("cleanCycles"); // before the one with the copy
    QTest::addColumn<double>("answerMs"); // the controller's, behind each request
    QTest::addColumn<double>("slowMs"); // one answer that long, in the cycle before; 0: none
    QTest::addColumn<double>("watchMs"); // what the link watches behind the copy
    QTest::addColumn<double>("leadMs"); // the real reply's first byte against the watch's end

    // At 9600 a character is 1.041667 ms and the silence 3.645834 ms.
    struct Case
    {
        const char *name;
        int clean;
        double answer;
        double slow;
        double watch;
    };
    const Case cases[] = {
            {"a new link: the guard's 30 ms", 0, 0, 0, 30.0},
            {"19 cycles: still the guard's", 19, 0, 0, 30.0},
            {"trusted: the silence and two characters", 20, 0, 0, 5.729168},
            {"trusted, answers in 25 ms", 20, 25, 0, 27.083334},
            {"trusted, one answer of 150 ms the cycle before", 20, 0, 150, 152.083334},
    };
    for (const Case &c : cases) {
        QTest::addRow("%s, 0.1 ms inside", c.name)
                << c.clean << c.answer << c.slow << c.watch << -0.1;
        QTest::addRow("%s, 0.1 ms past", c.name) << c.clean << c.answer << c.slow << c.watch << 0.1;
    }
}

// A controller in "Manuel" at 0 % answers wOP's read twice, the copy taken
// for the mode read's reply; the real one comes leadMs from the end of the
// watch behind the copy. Inside it, the cycle is discarded; past it, the copy
// passes for the mode ("Automatique"): the watch is exactly as long as the
// link has learnt its controller to answer, or the guard's until trusted.
void TestTransport::watchBehindTheCopy()
{
    QFETCH(int, cleanCycles);
    QFETCH(double, answerMs);
    QFETCH(double, slowMs);
    QFETCH(double, watchMs);
    QFETCH(double, leadMs);
    const quint16 wop = modbus::registerOf(modbus::Parameter::WorkingOutput);
    const quint16 mode = modbus::registerOf(modbus::Parameter::OperatingMode);
    const double characterMs = LineSettings{}.characterMs();
    const QByteArray zeroOrAutomatic = modbus::withCrc(QByteArray::fromHex("010304")
                                                       + bytesOf(modbus::modeAutomaticPattern));
    const QByteArray manual
            = modbus::withCrc(QByteArray::fromHex("010304") + bytesOf(modbus::modeManualPattern));
    Rig rig;
    int cycle = 0;
    bool firstOfCycle = false;
    // Each frame as a controller sends it: its first byte a character after
    // it begins, the rest eight characters on.
    const auto frame = [characterMs](double beginMs, const QByteArray &bytes) {
        return Answer{{beginMs + characterMs, bytes.left(1)}, {8 * characterMs, bytes.mid(1)}};
    };
    rig.scripted->setResponder([&](const QByteArray &request) {
        const quint16 first = quint16(quint8(request.at(2)) << 8 | quint8(request.at(3)));
        const bool slow = firstOfCycle && cycle == cleanCycles - 1 && slowMs > 0;
        firstOfCycle = false;
        if (cycle < cleanCycles || first != wop) {
            if (cycle == cleanCycles && first == mode)
                return Answer{}; // its reply is scripted behind wOP's copy
            QByteArray reply = replyTo(request);
            if (first == wop)
                reply = zeroOrAutomatic;
            else if (first == mode)
                reply = manual;
            return frame(slow ? slowMs : answerMs, reply);
        }
        // wOP's reply, its copy 5 ms behind (past the silence, so after the
        // mode's request), and the real mode reply leadMs from the watch's end.
        Answer answer = frame(answerMs, zeroOrAutomatic) + frame(5.0, zeroOrAutomatic);
        answer.append({watchMs + leadMs, manual.left(1)});
        answer.append({8 * characterMs, manual.mid(1)});
        return answer;
    });
    for (; cycle < cleanCycles; ++cycle) {
        firstOfCycle = true;
        const Reading reading = rig.cycle();
        QCOMPARE(reading.mode, ModeValue::valid(OperatingMode::Manual));
        QCOMPARE(reading.workingOutput, Value::valid(0.0));
        rig.scripted->advance(1000);
    }
    QCOMPARE(rig.link->trusted(), cleanCycles >= SequenceRules::guardedSequences);
    QVERIFY(!rig.link->guarding());
    rig.link->beginSequence();
    const Reading reading = rig.link->readAll();
    const bool whole = rig.link->endSequence();
    QCOMPARE(reading.mode, ModeValue::valid(OperatingMode::Automatic)); // the copy, taken
    QCOMPARE(whole, leadMs > 0);
    if (leadMs < 0)
        QCOMPARE(rig.link->health().sequencesDiscarded, quint64(1));
}

void TestTransport::misbehavingControllerShowsNoForeignValue_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<double>("amountMs");
    QTest::addColumn<bool>("blockRead");
    QTest::addColumn<int>("minimumWhole"); // of 30 cycles
    QTest::newRow("every reply twice, 2 ms apart") << "duplicate" << 2.0 << false << 29;
    QTest::newRow("every reply twice, 20 ms apart") << "duplicate" << 20.0 << false << 29;
    QTest::newRow("every reply twice, block read") << "duplicate" << 20.0 << true << 29;
    QTest::newRow("own request echoed") << "echo" << 0.0 << false << 30;
    QTest::newRow("every third reply 330 ms late") << "late" << 330.0 << false << 0;
    QTest::newRow("every third late, requests lost meanwhile") << "busy" << 330.0 << false << 0;
    QTest::newRow("every fifth reply 330 ms late, block read") << "late5" << 330.0 << true << 0;
}

// Each value shown is the controller's own for that name, or "Error".
void TestTransport::misbehavingControllerShowsNoForeignValue()
{
    QFETCH(QString, fault);
    QFETCH(double, amountMs);
    QFETCH(bool, blockRead);
    QFETCH(int, minimumWhole);
    LineSettings settings;
    settings.blockRead = blockRead;
    Rig rig(settings);
    ScriptedTransport *line = rig.scripted;
    int count = 0;
    qint64 busyUntilNs = 0;
    rig.scripted->setResponder([&, line](const QByteArray &request) -> Answer {
        ++count;
        const QByteArray reply = replyTo(request);
        if (fault == "duplicate")
            return {{0, reply}, {amountMs, reply}};
        if (fault == "echo")
            return {{0, request}, {0, reply}};
        if (fault == "busy" && line->nowNs() < busyUntilNs)
            return {};
        if (count % (fault == "late5" ? 5 : 3) == 0) {
            busyUntilNs = line->nowNs() + qint64(amountMs * 1e6);
            return {{amountMs, reply}};
        }
        return {{0, reply}};
    });
    int whole = 0;
    for (int i = 0; i < 30; ++i) {
        QString wrong;
        whole += ownOrError(rig.cycle(), &wrong) ? 1 : 0;
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("cycle %1: %2").arg(i).arg(wrong)));
        rig.scripted->advance(1000);
    }
    QVERIFY2(whole >= minimumWhole, qPrintable(QString::number(whole)));
}

// A controller that never answers costs the first cycle six bounds and a
// resync, then one bound a cycle; the hint is given once, and the first
// answer ends it all.
void TestTransport::silentControllerCostsOneBound()
{
    Rig rig;
    QSignalSpy notices(rig.link.get(), &ControllerLink::notice);
    rig.scripted->setResponder([](const QByteArray &) { return Answer{}; });
    const int boundMs = rig.link->timing().firstByteBoundMs;
    double before = rig.nowMs();
    QCOMPARE(rig.cycle(), Reading::allErrors());
    QVERIFY(rig.nowMs() - before <= 6 * boundMs + ControllerLink::resyncQuietMs + 30);
    QCOMPARE(rig.link->status(), LinkStatus::ControllerSilent);
    QVERIFY(rig.link->neverAnswered());
    for (int i = 0; i < 3; ++i) {
        const qsizetype sentBefore = rig.scripted->sent().size();
        before = rig.nowMs();
        QCOMPARE(rig.cycle(), Reading::allErrors());
        QCOMPARE(rig.scripted->sent().size(), sentBefore + 1);
        QVERIFY2(rig.nowMs() - before <= boundMs + 5,
                 qPrintable(QString::number(rig.nowMs() - before)));
    }
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.at(0).at(0).toString().contains(QStringLiteral("ne répond pas")));
    // Each read given up counts, sent or not.
    QCOMPARE(rig.link->health().noAnswer, quint64(6 * 4));

    rig.scripted->setResponder([](const QByteArray &request) {
        return Answer{{0, replyTo(request)}};
    });
    QCOMPARE(rig.cycle(), truth);
    QCOMPARE(rig.link->status(), LinkStatus::Connected);
    QVERIFY(!rig.link->neverAnswered());
}

// Nothing answers at all: once, a hint at what to check.
void TestTransport::neverAnsweredGivesOneHint()
{
    Rig rig;
    QSignalSpy notices(rig.link.get(), &ControllerLink::notice);
    rig.scripted->setResponder([](const QByteArray &) { return Answer{}; });
    for (int i = 0; i < 3; ++i)
        rig.cycle();
    QVERIFY(rig.link->neverAnswered());
    QCOMPARE(notices.size(), 1);
    const QString hint = notices.at(0).at(0).toString();
    QVERIFY2(hint.startsWith(QStringLiteral("==> Le régulateur ne répond pas")), qPrintable(hint));
    for (const QString &part :
         {QStringLiteral("adresse (1)"), QStringLiteral("9600 bauds"), QStringLiteral("câblage")})
        QVERIFY2(hint.contains(part), qPrintable(hint));
    QCOMPARE(rig.link->silenceHint(), hint.mid(4));
    // The status bar's line says it in the state's place.
    QCOMPARE(rig.link->report().stateText(), rig.link->silenceHint());
    QVERIFY(rig.link->report().text().startsWith(rig.link->silenceHint() + QStringLiteral(" · ")));

    // A controller that has answered once is not given the hint when it
    // falls silent: it is "muet", not misconfigured.
    rig.scripted->setResponder([](const QByteArray &request) {
        return Answer{{0, replyTo(request)}};
    });
    QVERIFY(rig.link->open(QStringLiteral("COM7")));
    QVERIFY(!rig.link->neverAnswered());
    QCOMPARE(rig.cycle(), truth);
    rig.scripted->setResponder([](const QByteArray &) { return Answer{}; });
    rig.cycle();
    QVERIFY(rig.link->controllerSilent());
    QVERIFY(!rig.link->neverAnswered());
    QCOMPARE(rig.link->report().stateText(), QStringLiteral("Régulateur muet"));
    QCOMPARE(notices.size(), 1);
}

// A link kept from the processor past the silence before a request asks the
// line once more before sending: bytes that came meanwhile are heard, not
// met on the line by the request.
void TestTransport::lateWakeUpStillHearsTheLine()
{
    Rig rig;
    rig.scripted->setLateness(5);
    const QByteArray stray = QByteArray::fromHex("FF00A5");
    int count = 0;
    rig.scripted->setResponder([&](const QByteArray &request) {
        Answer answer{{0, replyTo(request)}};
        // In the silence's last part, while the link oversleeps it.
        if (count++ == 0)
            answer.append({6, stray});
        return answer;
    });
    QCOMPARE(rig.link->readNumeric(modbus::Parameter::ProcessValue), truth.processValue);
    QCOMPARE(rig.link->readNumeric(modbus::Parameter::TargetSetpoint), truth.targetSetpoint);
    QCOMPARE(rig.link->health().lateDiscarded, quint64(1));
    QCOMPARE(rig.link->health().answered, quint64(2));
    const auto &sent = rig.scripted->sent();
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent[1].quietBeforeNs >= qint64(rig.link->timing().silenceBeforeRequestMs * 1e6));
}

// The link's owner going: the exchange sends nothing more.
void TestTransport::cancelSendsNothing()
{
    Rig rig;
    std::atomic<bool> cancel{false};
    rig.link->setCancel(&cancel);
    QCOMPARE(rig.cycle(), truth);
    cancel = true;
    const qsizetype sent = rig.scripted->sent().size();
    rig.link->beginSequence();
    QCOMPARE(rig.link->readAll().processValue, Value::error());
    QCOMPARE(rig.scripted->sent().size(), sent);
}

void TestTransport::reopenBackoff()
{
    ReopenBackoff backoff;
    QList<int> delays;
    for (int i = 0; i < 7; ++i)
        delays << backoff.next();
    QCOMPARE(delays, (QList<int>{500, 1000, 2000, 4000, 5000, 5000, 5000}));
    backoff.reset();
    QCOMPARE(backoff.next(), 500);
}

// The adapter pulled out in the middle of a cycle: said once, the reads
// "Error" at once, the port tried again on the back-off and before each
// sequence, and the time it was gone told when it is back.
void TestTransport::unplugAndReopen()
{
    Rig rig;
    QSignalSpy lost(rig.link.get(), &ControllerLink::lost);
    QSignalSpy restored(rig.link.get(), &ControllerLink::restored);
    for (int i = 0; i < SequenceRules::guardedSequences; ++i)
        QCOMPARE(rig.cycle(), truth);
    QVERIFY(rig.link->trusted());
    // A port opened again starts untrusted.
    QVERIFY(rig.link->open(QStringLiteral("COM7")));
    QVERIFY(!rig.link->trusted());
    for (int i = 0; i < SequenceRules::guardedSequences; ++i)
        QCOMPARE(rig.cycle(), truth);
    QVERIFY(rig.link->trusted());
    rig.scripted->setPlugged(false);
    rig.scripted->unplugAt(20);
    const double before = rig.nowMs();
    const Reading reading = rig.cycle();
    QVERIFY(rig.nowMs() - before < 100);
    QCOMPARE(reading.mode, ModeValue::error());
    QCOMPARE(rig.link->state(), ControllerLink::State::Lost);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("adaptateur débranché"));
    QCOMPARE(rig.link->reopenDelayMs(), ControllerLink::reopenFirstMs);
    QCOMPARE(rig.link->status(), LinkStatus::Lost);

    const qsizetype sent = rig.scripted->sent().size();
    QVERIFY(!rig.link->reopenIfLost());
    QCOMPARE(rig.cycle(), Reading::allErrors());
    QCOMPARE(rig.scripted->sent().size(), sent);
    QCOMPARE(rig.link->health().reopenAttempts, quint64(1));
    QCOMPARE(rig.link->health().reconnections, quint64(0));

    rig.scripted->setPlugged(true);
    rig.scripted->advance(7000);
    QVERIFY(rig.link->reopenIfLost());
    // Perhaps another adapter now: its answer time is to be learnt again.
    QVERIFY(!rig.link->trusted());
    QCOMPARE(restored.size(), 1);
    QCOMPARE(restored.at(0).at(0).toLongLong(), 7);
    QCOMPARE(rig.link->reopenDelayMs(), 0);
    QCOMPARE(rig.cycle(), truth);
    const LinkHealth &health = rig.link->health();
    QCOMPARE(health.devicesLost, quint64(1));
    QCOMPARE(health.reconnections, quint64(1));
    QCOMPARE(health.reopenAttempts, quint64(2));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(rig.scripted->opens(), 3);

    // A second loss starts the back-off from its first step again.
    rig.scripted->unplugAt(1);
    QCOMPARE(rig.cycle().processValue, Value::error());
    QCOMPARE(lost.size(), 2);
    QCOMPARE(rig.link->reopenDelayMs(), ControllerLink::reopenFirstMs);
}

// On a bus each controller earns its own trust, and a port opened again
// (perhaps on another adapter) makes every one of them earn it again.
void TestTransport::reopenRestartsEveryStationsTrust()
{
    Rig rig;
    const auto earn = [&rig] {
        for (int i = 0; i < SequenceRules::guardedSequences; ++i) {
            QCOMPARE(rig.cycle().processValue, truth.processValue);
            rig.scripted->advance(100);
        }
    };
    rig.link->selectStation(1);
    earn();
    QVERIFY(rig.link->trusted());
    rig.link->selectStation(2);
    QVERIFY(!rig.link->trusted());
    earn();
    QVERIFY(rig.link->trusted());
    rig.link->selectStation(1);
    QVERIFY(rig.link->trusted());

    rig.scripted->unplugAt(1);
    rig.cycle();
    QCOMPARE(rig.link->state(), ControllerLink::State::Lost);
    rig.scripted->advance(1000);
    QVERIFY(rig.link->reopenIfLost());
    QVERIFY(!rig.link->trusted());
    rig.link->selectStation(2);
    QVERIFY(!rig.link->trusted());
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_core_transport.moc"
