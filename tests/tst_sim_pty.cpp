#include "link/modbus.h"
#include "sim/ptyserver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <bit>
#include <chrono>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Fault::Kind)

namespace {

using Clock = std::chrono::steady_clock;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const QByteArray readPv = hex("01 03 80 02 00 02 4C 0B");
const QByteArray pvReply = hex("01 03 04 41 A0 00 00 EE 2D"); // 20 °C
const QByteArray readTsp = hex("01 03 80 04 00 02 AC 0A");
const QByteArray tspReply = pvReply; // both 20 °C at the start
const QByteArray readWsp = hex("01 03 80 0A 00 02 CD C9");
const QByteArray writeTsp100 = hex("01 10 80 04 00 02 04 42 C8 00 00 06 1C");
const QByteArray writeTsp100Echo = hex("01 10 80 04 00 02 29 C9");

// A client on the device as a program would open it: raw, no controlling
// terminal.
class Client
{
public:
    explicit Client(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios raw{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool send(const QByteArray &bytes) const
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // What arrives, waiting firstByteMs for it to begin and ending once the
    // line stays quiet for quietMs.
    QByteArray receive(int firstByteMs = 100, int quietMs = 50,
                       Clock::time_point *lastByte = nullptr) const
    {
        QByteArray bytes;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, bytes.isEmpty() ? firstByteMs : quietMs) <= 0
                || !(p.revents & POLLIN))
                break;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
            if (lastByte)
                *lastByte = Clock::now();
        }
        return bytes;
    }

    // Returns as soon as count bytes are in, as a master that knows the
    // reply's length does; lastByte is when the last of them was read.
    QByteArray receiveBytes(int count, Clock::time_point *lastByte, int timeoutMs = 2000) const
    {
        QByteArray bytes;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (bytes.size() < count && Clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, size_t(count - bytes.size()));
            if (n > 0) {
                bytes.append(buffer, n);
                *lastByte = Clock::now();
            }
        }
        return bytes;
    }

    // Everything that arrives within the next ms milliseconds.
    QByteArray collect(int ms) const
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) > 0 && (p.revents & POLLIN)) {
                char buffer[256];
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0)
                    bytes.append(buffer, n);
            }
        }
        return bytes;
    }

    // Where no reply is the expected outcome, a short firstByteMs keeps the
    // test quick; a slow machine can only make such a check pass wrongly.
    QByteArray exchange(const QByteArray &request, int firstByteMs = 2000) const
    {
        return send(request) ? receive(firstByteMs) : QByteArray();
    }

private:
    int m_fd;
};

std::unique_ptr<PtyServer> startedServer(const ServerOptions &options = {})
{
    auto server = std::make_unique<PtyServer>(options);
    QString error;
    if (!server->start(&error))
        qWarning("server did not start: %s", qPrintable(error));
    return server;
}

float valueOf(const QByteArray &reply)
{
    return std::bit_cast<float>(quint32(quint8(reply.at(3))) << 24
                                | quint32(quint8(reply.at(4))) << 16
                                | quint32(quint8(reply.at(5))) << 8 | quint32(quint8(reply.at(6))));
}

} // namespace

class TestSimPty : public QObject
{
    Q_OBJECT

private slots:
    void repliesThroughTerminal();
    void clientMayReopen();
    void scriptedFault_data();
    void scriptedFault();
    void garbageFault_data();
    void garbageFault();
    void faultedWrite_data();
    void faultedWrite();
    void silence_data();
    void silence();
    void randomFaultsFollowTheSeed();
    void frameDelimiting_data();
    void frameDelimiting();
    void nextRequestAfterAReply_data();
    void nextRequestAfterAReply();
    void requestWhileAReplyIsPending_data();
    void requestWhileAReplyIsPending();
    void randomShares_data();
    void randomShares();
    void wireTiming_data();
    void wireTiming();
    void speedUpAdvancesTheModel();
    void hangUpAndRecreate();
    void stopCutsALateReplyShort();
};

void TestSimPty::repliesThroughTerminal()
{
    auto server = startedServer();
    QVERIFY(server->isRunning());
    Client client(server->slavePath());
    QVERIFY(client.isOpen());

    QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
    QCOMPARE(client.exchange(writeTsp100).toHex(' '), writeTsp100Echo.toHex(' '));
    QCOMPARE(client.exchange(readTsp).toHex(' '), QByteArray("01 03 04 42 c8 00 00 6f b5"));
    // Another slave's request is heard but not answered.
    QVERIFY(client.exchange(hex("02 03 80 02 00 02 4C 38"), 200).isEmpty());

    const ServerCounters counters = server->counters();
    QCOMPARE(counters.frames, quint64(4));
    QCOMPARE(counters.served, quint64(3));
}

void TestSimPty::clientMayReopen()
{
    // The program opens the port afresh at each start of an acquisition.
    auto server = startedServer();
    for (int round = 0; round < 3; ++round) {
        Client client(server->slavePath());
        QVERIFY(client.isOpen());
        QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
    }
    QCOMPARE(server->counters().served, quint64(3));
}

void TestSimPty::scriptedFault_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("reply"); // to read PV; empty: none
    QTest::addColumn<int>("quietMs"); // nothing may arrive before

    QTest::newRow("drop") << Fault::drop() << QByteArray() << 0;
    QTest::newRow("corrupt CRC") << Fault::corruptCrc() << hex("01 03 04 41 A0 00 00 11 D2") << 0;
    QTest::newRow("exception 04") << Fault::exception(4) << hex("01 83 04 40 F3") << 0;
    QTest::newRow("short after 5") << Fault::shortReply(5) << hex("01 03 04 41 A0") << 0;
    QTest::newRow("late 400 ms") << Fault::late(400) << pvReply << 200;
    QTest::newRow("busy 400 ms") << Fault::busy(400) << pvReply << 200;
    QTest::newRow("duplicate 30 ms apart") << Fault::duplicate(30) << pvReply + pvReply << 0;
    QTest::newRow("echo") << Fault::echo() << readPv + pvReply << 0;
    // clang-format on
}

void TestSimPty::scriptedFault()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, reply);
    QFETCH(int, quietMs);

    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(fault);

    QVERIFY(client.send(readPv));
    if (quietMs > 0)
        QVERIFY(client.collect(quietMs).isEmpty());
    QCOMPARE(client.receive(reply.isEmpty() ? 200 : 2000).toHex(' '), reply.toHex(' '));

    // One fault, one reply: the next exchange is clean.
    QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
    const ServerCounters counters = server->counters();
    for (int kind = 0; kind < Fault::kindCount; ++kind)
        QCOMPARE(counters.faults[kind], quint64(kind == int(fault.kind) ? 1 : 0));
}

void TestSimPty::garbageFault_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("replyAt"); // where the true reply lies in it; -1: nowhere

    QTest::newRow("replaced") << Fault::garbage() << 9 << -1;
    QTest::newRow("leading byte") << Fault::leadingGarbage() << 10 << 1;
    // clang-format on
}

void TestSimPty::garbageFault()
{
    QFETCH(Fault, fault);
    QFETCH(int, length);
    QFETCH(int, replyAt);

    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(fault);

    const QByteArray received = client.exchange(readPv);
    QCOMPARE(received.size(), length);
    QVERIFY(!modbus::hasValidCrc(received));
    if (replyAt >= 0)
        QCOMPARE(received.mid(replyAt).toHex(' '), pvReply.toHex(' '));
    else
        QVERIFY(received != pvReply);
}

void TestSimPty::faultedWrite_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("applied");

    // The reply is lost on the way back; the controller did the write.
    QTest::newRow("drop") << Fault::drop() << true;
    QTest::newRow("corrupt CRC") << Fault::corruptCrc() << true;
    // The controller refused it, or never heard it.
    QTest::newRow("exception") << Fault::exception(ControllerModel::DeviceFailure) << false;
    QTest::newRow("silent") << Fault::silent(100) << false;
    // clang-format on
}

void TestSimPty::faultedWrite()
{
    QFETCH(Fault, fault);
    QFETCH(bool, applied);

    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(fault);

    QVERIFY(client.exchange(writeTsp100, 200) != writeTsp100Echo);
    QTRY_COMPARE(server->counters().frames, quint64(1));
    QCOMPARE(server->model().targetSetpoint(), applied ? 100.0 : 20.0);
}

void TestSimPty::silence_data()
{
    // clang-format off
    QTest::addColumn<int>("ms"); // 0: until cleared

    QTest::newRow("until cleared") << 0;
    QTest::newRow("1 s") << 1000;
    // clang-format on
}

void TestSimPty::silence()
{
    QFETCH(int, ms);

    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(Fault::silent(ms));

    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QVERIFY(client.exchange(readPv, 200).isEmpty());
    // A silent controller does not hear a write either.
    QVERIFY(client.exchange(writeTsp100, 200).isEmpty());
    if (ms == 0) {
        QThread::msleep(300);
        QVERIFY(client.exchange(readPv, 200).isEmpty());
        server->clearFaults();
    } else if (sinceFirst.elapsed() < ms) {
        QThread::msleep(ulong(ms - sinceFirst.elapsed() + 50));
    }

    QCOMPARE(client.exchange(readTsp).toHex(' '), QByteArray("01 03 04 41 a0 00 00 ee 2d"));
    QCOMPARE(server->counters().faultsOf(Fault::Kind::Silent), quint64(1));
}

void TestSimPty::randomFaultsFollowTheSeed()
{
    auto server = startedServer();
    Client client(server->slavePath());
    FaultShares shares;
    shares.corruptCrc = 0.5;

    auto run = [&] {
        QList<bool> intact;
        for (int i = 0; i < 24; ++i) {
            const QByteArray reply = client.exchange(readPv);
            intact.append(reply == pvReply);
        }
        return intact;
    };
    server->setRandomFaults(shares, 42);
    const QList<bool> first = run();
    server->setRandomFaults(shares, 42);
    const QList<bool> second = run();

    QCOMPARE(second, first);
    QVERIFY(first.contains(true));
    QVERIFY(first.contains(false));
    QCOMPARE(server->counters().faultsOf(Fault::Kind::CorruptCrc), quint64(2 * first.count(false)));

    server->setRandomFaults(FaultShares{}, 42);
    QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
}

void TestSimPty::frameDelimiting_data()
{
    // clang-format off
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("gapMs"); // between chunks
    QTest::addColumn<QByteArray>("replies");

    // Relaxed framing cuts frames by their length, whatever the gaps.
    QTest::newRow("relaxed: read split in two")
            << false << QByteArrayList{ hex("01 03 80"), hex("02 00 02 4C 0B") } << 5 << pvReply;
    QTest::newRow("relaxed: write split after its byte count")
            << false << QByteArrayList{ writeTsp100.left(7), writeTsp100.mid(7) } << 5 << writeTsp100Echo;
    QTest::newRow("relaxed: two requests at once")
            << false << QByteArrayList{ readPv + writeTsp100 } << 0 << pvReply + writeTsp100Echo;
    // The stale half is given up, so it cannot swallow the next request.
    QTest::newRow("relaxed: abandoned half, then a request")
            << false << QByteArrayList{ readPv.left(4), readPv } << 80 << pvReply;
    QTest::newRow("relaxed: unknown function ends on silence")
            << false << QByteArrayList{ hex("01 2B 0E 01 00 70 77") } << 0 << hex("01 AB 01 9E F0");

    // Strict framing goes by the silences alone. A request split by less
    // than 1.5 characters and one sent less than 3.5 behind a reply are
    // tst_sim_framer's, in memory: two writes cannot be kept that close on a
    // loaded machine.
    // A pause inside a request, far past 1.5 characters: broken, or two
    // fragments as the pause passes 3.5; unanswered either way. The exact
    // limits are tst_sim_framer's, in memory; here the pause must show on
    // a terminal read by a simulator that a loaded machine may starve of
    // the processor for tens of milliseconds.
    QTest::newRow("strict: read split by a pause")
            << true << QByteArrayList{ hex("01 03 80"), hex("02 00 02 4C 0B") } << 150 << QByteArray();
    QTest::newRow("strict: write split by a pause")
            << true << QByteArrayList{ writeTsp100.left(7), writeTsp100.mid(7) } << 150 << QByteArray();
    QTest::newRow("strict: two requests at once")
            << true << QByteArrayList{ readPv + writeTsp100 } << 0 << QByteArray();
    QTest::newRow("strict: abandoned half, then a request")
            << true << QByteArrayList{ readPv.left(4), readPv } << 80 << pvReply;
    QTest::newRow("strict: unknown function ends on silence")
            << true << QByteArrayList{ hex("01 2B 0E 01 00 70 77") } << 0 << hex("01 AB 01 9E F0");
    // clang-format on
}

void TestSimPty::frameDelimiting()
{
    QFETCH(bool, strict);
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, gapMs);
    QFETCH(QByteArray, replies);

    ServerOptions options;
    options.strictFraming = strict;
    auto server = startedServer(options);
    Client client(server->slavePath());
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i > 0 && gapMs > 0)
            QThread::msleep(ulong(gapMs));
        QVERIFY(client.send(chunks.at(i)));
    }
    QCOMPARE(client.receive(replies.isEmpty() ? 300 : 1000, 200).toHex(' '), replies.toHex(' '));
    // Whatever was refused, the next request after a silence is answered.
    const QByteArray next = client.exchange(readTsp);
    QVERIFY2(next.startsWith(hex("01 03 04")) && modbus::hasValidCrc(next), next.toHex(' '));
}

void TestSimPty::nextRequestAfterAReply_data()
{
    // clang-format off
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("wire");
    QTest::addColumn<int>("waitMs"); // after the reply's last byte
    QTest::addColumn<bool>("answered");

    // A master like libmodbus sends at once; 3.5 characters are 3.65 ms. A
    // strict slave refusing a request sent sooner is tst_sim_framer's, in
    // memory: on a loaded machine a terminal cannot be held to 3.65 ms. Here
    // the pause leaves room for a simulator starved of the processor.
    QTest::newRow("strict, after a pause") << true << false << 100 << true;
    QTest::newRow("strict on the wire, after a pause") << true << true << 100 << true;
    QTest::newRow("relaxed, at once") << false << false << 0 << true;
    QTest::newRow("relaxed on the wire, at once") << false << true << 0 << true;
    // clang-format on
}

void TestSimPty::nextRequestAfterAReply()
{
    QFETCH(bool, strict);
    QFETCH(bool, wire);
    QFETCH(int, waitMs);
    QFETCH(bool, answered);

    ServerOptions options;
    options.strictFraming = strict;
    options.wireTiming = wire;
    auto server = startedServer(options);
    QCOMPARE(server->strictFraming(), strict);
    Client client(server->slavePath());

    // A request sent at once reaches a simulator that a loaded machine may
    // keep from the processor for longer than 3.5 characters: it then stamps
    // the request late and answers it, as it should by its own clock. So
    // each round is judged by the simulator's count: every request it took
    // for early is left unanswered, every other one is answered, and of ten
    // sent at once, some are refused. Waits of 100 ms are heard every time.
    const int rounds = answered ? 5 : 10;
    int answers = 0;
    for (int round = 0; round < rounds; ++round) {
        // The first request follows a long silence and is always heard.
        Clock::time_point lastByte;
        QVERIFY(client.send(readPv));
        QCOMPARE(client.receiveBytes(int(pvReply.size()), &lastByte).toHex(' '),
                 pvReply.toHex(' '));
        const Clock::time_point due = lastByte + std::chrono::milliseconds(waitMs);
        while (Clock::now() < due) { }
        const ServerCounters before = server->counters();
        QVERIFY(client.send(readTsp));
        // The simulator counts the frame once it has judged it.
        QElapsedTimer judging;
        judging.start();
        while (server->counters().frames == before.frames && judging.elapsed() < 5000)
            QThread::usleep(200);
        const ServerCounters judged = server->counters();
        QVERIFY(judged.frames > before.frames);
        const bool refused = judged.earlyRequests > before.earlyRequests;
        const QByteArray second = client.receive(refused ? 100 : 2000);
        if (refused) {
            QVERIFY2(second.isEmpty(), second.toHex(' ').constData());
        } else {
            QCOMPARE(second.toHex(' '), tspReply.toHex(' '));
            ++answers;
        }
    }
    const ServerCounters counters = server->counters();
    if (answered)
        QCOMPARE(answers, rounds);
    else
        QVERIFY2(answers < rounds, "no request sent at once was refused");
    QCOMPARE(counters.earlyRequests, quint64(rounds - answers));
    QCOMPARE(counters.served, quint64(rounds + answers));
}

void TestSimPty::requestWhileAReplyIsPending_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("replies");

    // A slow controller answers both in turn; a busy one loses the second.
    QTest::newRow("late") << Fault::late(300) << pvReply + tspReply;
    QTest::newRow("busy") << Fault::busy(300) << pvReply;
    // clang-format on
}

void TestSimPty::requestWhileAReplyIsPending()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, replies);

    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(fault);

    QVERIFY(client.send(readPv));
    QThread::msleep(100);
    QVERIFY(client.send(readTsp));
    QCOMPARE(client.receive(2000, 200).toHex(' '), replies.toHex(' '));

    const ServerCounters counters = server->counters();
    const bool busy = fault.kind == Fault::Kind::Busy;
    QCOMPARE(counters.lostWhileBusy, quint64(busy ? 1 : 0));
    QCOMPARE(counters.frames, quint64(2));
    QCOMPARE(counters.served, quint64(busy ? 1 : 2));
    // Once the busy reply is out, requests are heard again.
    QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
}

void TestSimPty::randomShares_data()
{
    // clang-format off
    QTest::addColumn<QString>("share"); // set to 1
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("quietMs"); // nothing may arrive before

    QTest::newRow("late, 300 ms") << "late" << Fault::Kind::Late << pvReply << 200;
    QTest::newRow("busy, 300 ms") << "busy" << Fault::Kind::Busy << pvReply << 200;
    QTest::newRow("duplicate, 80 ms apart") << "duplicate" << Fault::Kind::Duplicate << pvReply + pvReply << 0;
    QTest::newRow("echo") << "echo" << Fault::Kind::Echo << readPv + pvReply << 0;
    // clang-format on
}

void TestSimPty::randomShares()
{
    QFETCH(QString, share);
    QFETCH(Fault::Kind, kind);
    QFETCH(QByteArray, reply);
    QFETCH(int, quietMs);

    FaultShares shares;
    shares.lateMs = 300;
    shares.duplicateGapMs = 80;
    for (auto [name, field] : {std::pair{"late", &shares.late},
                               {"busy", &shares.busy},
                               {"duplicate", &shares.duplicate},
                               {"echo", &shares.echo}})
        *field = share == QLatin1String(name) ? 1.0 : 0.0;
    auto server = startedServer();
    Client client(server->slavePath());
    server->setRandomFaults(shares, 7);

    QVERIFY(client.send(readPv));
    if (quietMs > 0)
        QVERIFY(client.collect(quietMs).isEmpty());
    // Duplicates are told apart by a gap longer than the quiet that ends a receive.
    const QByteArray first = client.receive(2000, 50);
    const QByteArray rest = client.receive(200, 50);
    if (kind == Fault::Kind::Duplicate) {
        QCOMPARE(first.toHex(' '), pvReply.toHex(' '));
        QCOMPARE(rest.toHex(' '), pvReply.toHex(' '));
    } else {
        QCOMPARE((first + rest).toHex(' '), reply.toHex(' '));
    }
    QCOMPARE(server->counters().faultsOf(kind), quint64(1));
}

void TestSimPty::wireTiming_data()
{
    // clang-format off
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("wire");
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<double>("atLeastMs");

    // Characters of 10 bits at 9600 baud: the 8 request bytes, the 3.5 of
    // silence a strict slave hears before it answers, the 9 reply bytes.
    QTest::newRow("strict") << true << false << 0 << 3.5 * 10 / 9.6;
    QTest::newRow("strict on the wire") << true << true << 0 << (8 + 3.5 + 9) * 10 / 9.6;
    QTest::newRow("relaxed on the wire") << false << true << 0 << 17 * 10 / 9.6;
    QTest::newRow("turnaround") << false << false << 40 << 40.0;
    QTest::newRow("strict, turnaround") << true << false << 40 << 40 + 3.5 * 10 / 9.6;
    QTest::newRow("wire and turnaround") << false << true << 30 << 30 + 17 * 10 / 9.6;
    // clang-format on
}

void TestSimPty::wireTiming()
{
    QFETCH(bool, strict);
    QFETCH(bool, wire);
    QFETCH(int, turnaroundMs);
    QFETCH(double, atLeastMs);

    ServerOptions options;
    options.strictFraming = strict;
    options.wireTiming = wire;
    options.turnaroundMs = turnaroundMs;
    auto server = startedServer(options);
    Client client(server->slavePath());

    const Clock::time_point sent = Clock::now();
    QVERIFY(client.send(readPv));
    Clock::time_point lastByte = sent;
    QCOMPARE(client.receive(2000, 100, &lastByte).toHex(' '), pvReply.toHex(' '));
    const std::chrono::duration<double, std::milli> took = lastByte - sent;
    QVERIFY2(took.count() >= atLeastMs, QByteArray::number(took.count()));

    // The options change while serving.
    server->setWireTiming(false);
    server->setTurnaroundMs(0);
    server->setStrictFraming(!strict);
    QCOMPARE(server->wireTiming(), false);
    QCOMPARE(server->strictFraming(), !strict);
    QCOMPARE(client.exchange(readPv).toHex(' '), pvReply.toHex(' '));
}

void TestSimPty::speedUpAdvancesTheModel()
{
    auto server = startedServer();
    Client client(server->slavePath());
    server->setSpeedUp(600.0);
    QCOMPARE(client.exchange(writeTsp100).toHex(' '), writeTsp100Echo.toHex(' '));

    // At least 0.3 s real is 3 simulated minutes: wSP has ramped by 30 °C.
    QThread::msleep(300);
    const QByteArray reply = client.exchange(readWsp);
    QCOMPARE(reply.size(), 9);
    QVERIFY2(valueOf(reply) >= 50.0f, QByteArray::number(valueOf(reply)));
    QVERIFY(valueOf(reply) <= 100.0f);
}

void TestSimPty::hangUpAndRecreate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ServerOptions options;
    options.linkPath = dir.filePath(QStringLiteral("ttyKolvane"));
    auto server = startedServer(options);
    QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), server->slavePath());

    Client before(options.linkPath);
    QVERIFY(before.isOpen());
    QCOMPARE(before.exchange(readPv).toHex(' '), pvReply.toHex(' '));

    server->hangUp();
    QVERIFY(!server->isRunning());
    pollfd p{before.fd(), POLLIN, 0};
    QVERIFY(::poll(&p, 1, 2000) == 1);
    QVERIFY2(p.revents & POLLHUP, QByteArray::number(p.revents));
    char byte;
    const ssize_t n = ::read(before.fd(), &byte, 1);
    QVERIFY(n == 0 || (n < 0 && errno == EIO));

    QVERIFY(server->recreate());
    QVERIFY(server->isRunning());
    QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), server->slavePath());
    Client after(options.linkPath);
    QVERIFY(after.isOpen());
    QCOMPARE(after.exchange(readPv).toHex(' '), pvReply.toHex(' '));

    server->stop();
    QVERIFY(!QFileInfo::exists(options.linkPath) && !QFileInfo(options.linkPath).isSymLink());
}

void TestSimPty::stopCutsALateReplyShort()
{
    auto server = startedServer();
    Client client(server->slavePath());
    server->queueFault(Fault::late(60'000));
    QVERIFY(client.send(readPv));
    QTRY_COMPARE(server->counters().faultsOf(Fault::Kind::Late), quint64(1));

    QElapsedTimer timer;
    timer.start();
    server->stop();
    QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()));
    QVERIFY(!server->isRunning());
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_sim_pty.moc"
