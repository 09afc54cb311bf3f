// The simulator as several controllers on one RS-485 line: one terminal,
// each address its own model, setpoints, faults and journal; one switched
// off and back on while the others answer; and its command line.
#include "link/floatcodec.h"
#include "link/modbus.h"
#include "sim/ptyserver.h"

#include <QProcess>
#include <QTest>

#include <bit>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A master on the device as a program would open it: raw, no controlling
// terminal. Each exchange waits the 3.5-character silence the strict
// simulator needs before it.
class Master
{
public:
    // A failed open leaves m_fd negative, so callers check isOpen() before the first exchange.
    // O_NONBLOCK keeps read() from hanging; the waiting is done in poll().
    explicit Master(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios raw{};
        // Raw mode matters because the frames are binary: with common terminal defaults a 03, the
        // read function code, would be taken as Ctrl-C, and 0D would be turned into 0A.
        if (m_fd >= 0 && ::tcgetattr(m_fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::cfsetispeed(&raw, B9600);
            ::cfsetospeed(&raw, B9600);
            ::tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~Master()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // The reply, or nothing within firstByteMs; ends once the line is quiet
    // for 30 ms.
    QByteArray exchange(const QByteArray &request, int firstByteMs = 300) const
    {
        // At 9600 baud 3.5 characters take about 3.65 ms, so 10 ms leaves a margin. The poll()
        // below blocks this thread without running its event loop, so an in-process server has to
        // answer from outside that loop.
        QTest::qWait(10);
        // A short or failed write gives the same empty result as a silent slave.
        if (::write(m_fd, request.constData(), size_t(request.size())) != request.size())
            return {};
        QByteArray bytes;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // The long wait applies only until the first bytes arrive. A hang-up without readable
            // data ends the reply too.
            if (::poll(&p, 1, bytes.isEmpty() ? firstByteMs : 30) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

    std::optional<double> read(quint8 address, modbus::Parameter parameter) const
    {
        const QByteArray reply = exchange(modbus::readRequest(parameter, address));
        // Nothing is returned both for silence and for a reply the parser rejects, so a failed
        // read() alone does not tell the two apart.
        const std::optional<quint32> pattern = modbus::numericReplyPattern(reply, address);
        if (!pattern)
            return std::nullopt;
        // The pattern is the float's bits, not an integer to convert: 0x43160000 becomes 150.0.
        return double(std::bit_cast<float>(*pattern));
    }

private:
    int m_fd = -1;
};

ServerOptions busOptions(const QList<int> &ids, const QList<int> &dead = {})
{
    ServerOptions options;
    options.slaveIds = ids;
    options.deadIds = dead;
    return options;
}

} // namespace

// The first four tests each build their own PtyServer and look into its models directly; the last
// two run the simulator program and see only its terminal, output and exit code. No state passes
// from one test to the next.
class TestSimBus : public QObject
{
    Q_OBJECT

private slots:
    void eachAddressItsOwnController();
    void aWriteReachesItsControllerOnly();
    void switchedOffAndBackOn();
    void faultsOfOneController();
    void commandLine_data();
    void commandLine();
    void signalSwitchesOneOff();
};

void TestSimBus::eachAddressItsOwnController()
{
    PtyServer server(busOptions({1, 2, 3}));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QCOMPARE(server.addresses(), (QList<int>{1, 2, 3}));
    Master master(server.slavePath());
    QVERIFY(master.isOpen());

    server.withModel(2, [](ControllerModel &m) { m.step(0); });
    for (quint8 address : {1, 2, 3}) {
        // Each reply carries the address it was asked at.
        const QByteArray reply
                = master.exchange(modbus::readRequest(modbus::Parameter::ProcessValue, address));
        QVERIFY2(modbus::numericReplyPattern(reply, address).has_value(),
                 qPrintable(QStringLiteral("address %1: %2")
                                    .arg(address)
                                    .arg(QString::fromLatin1(reply.toHex(' ')))));
        // The block read too.
        const QByteArray block = master.exchange(modbus::blockReadRequest(address));
        QVERIFY(modbus::blockReplyPatterns(block, address).has_value());
    }
    // An address the bus does not have: nothing, as on a real line.
    QVERIFY(master.exchange(modbus::readRequest(modbus::Parameter::ProcessValue, 4), 150)
                    .isEmpty());
}

void TestSimBus::aWriteReachesItsControllerOnly()
{
    PtyServer server(busOptions({1, 2, 3}));
    QVERIFY(server.start());
    Master master(server.slavePath());
    // write tSP 150 (43 16 00 00) to slave 2
    const quint16 tsp = modbus::registerOf(modbus::Parameter::TargetSetpoint);
    // 0x43160000 has exponent 134 - 127 = 7 and mantissa 1.171875, and 1.171875 * 128 = 150.
    const QByteArray request = modbus::writeRequest(tsp, 0x43160000, 2);
    // Waiting for the echo comes first: the checks below look into the models directly and rely on
    // the write having been applied by then.
    QVERIFY(modbus::isWriteEcho(master.exchange(request), tsp, 2));

    QCOMPARE(server.model(2).targetSetpoint(), 150.0);
    QCOMPARE(server.model(2).journal().size(), 1);
    QCOMPARE(server.model(2).journal().first().value, 150.0);
    for (int other : {1, 3}) {
        QVERIFY(server.model(other).journal().isEmpty());
        // Compared with a fresh model, so the test does not depend on what the default setpoint
        // is.
        QCOMPARE(server.model(other).targetSetpoint(), ControllerModel().targetSetpoint());
    }
    QCOMPARE(*master.read(2, modbus::Parameter::TargetSetpoint), 150.0);
    QCOMPARE(*master.read(1, modbus::Parameter::TargetSetpoint),
             ControllerModel().targetSetpoint());
    // The first controller is the one of the single-controller calls.
    QCOMPARE(server.model().address(), quint8(1));
}

void TestSimBus::switchedOffAndBackOn()
{
    PtyServer server(busOptions({1, 2, 3}, {2}));
    QVERIFY(server.start());
    Master master(server.slavePath());
    QVERIFY(server.isDead(2));
    QVERIFY(!server.isDead(1));
    QVERIFY(!master.read(2, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(1, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(3, modbus::Parameter::ProcessValue));
    // Of the three reads so far only the one to address 2 met a dead controller. The reads of 1
    // and 3 do not count.
    QCOMPARE(server.counters().toDeadSlaves, quint64(1));

    server.setDead(2, false);
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));
    server.setDead(3, true);
    QVERIFY(!master.read(3, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));
    // Address 2 was answered twice since it came back, which adds nothing; the one unanswered read
    // of 3 makes it 2.
    QCOMPARE(server.counters().toDeadSlaves, quint64(2));
}

void TestSimBus::faultsOfOneController()
{
    PtyServer server(busOptions({1, 2}));
    QVERIFY(server.start());
    Master master(server.slavePath());
    // An exception fault is used up by one request: the first read of 2 is refused and the next
    // one is answered. It has to wait through the read of 1 in between.
    server.queueFault(2, Fault::exception(ControllerModel::DeviceFailure));
    // Controller 1 does not take 2's fault.
    QVERIFY(master.read(1, modbus::Parameter::ProcessValue));
    const QByteArray refused
            = master.exchange(modbus::readRequest(modbus::Parameter::ProcessValue, 2));
    QCOMPARE(modbus::exceptionCode(refused, modbus::readHoldingRegisters, 2),
             std::optional<quint8>(ControllerModel::DeviceFailure));
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));
    // A silence of one controller only.
    server.queueFault(1, Fault::silent());
    // Unlike the exception, silence is not used up: 1 stays silent for a second read, with an
    // answer from 2 between them, until clearFaults().
    QVERIFY(!master.read(1, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));
    QVERIFY(!master.read(1, modbus::Parameter::ProcessValue));
    server.clearFaults();
    QVERIFY(master.read(1, modbus::Parameter::ProcessValue));
}

void TestSimBus::commandLine_data()
{
    // Each row is a command line the program must refuse, with the option name its error text has
    // to contain.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("an address twice") << QStringList{"--slave-id", "1,2,1"} << "--slave-id";
    // Modbus slave addresses end at 247, so 248 is the first one past the range.
    QTest::newRow("248") << QStringList{"--slave-id", "1,248"} << "--slave-id";
    QTest::newRow("empty item") << QStringList{"--slave-id", "1,,2"} << "--slave-id";
    QTest::newRow("dead id not served")
            << QStringList{"--slave-id", "1,2", "--dead-id", "3"} << "--dead-id";
    // The value is not a number at all, so it can match no served address.
    QTest::newRow("toggle id not served")
            << QStringList{"--slave-id", "1,2", "--toggle-id", "x"} << "--toggle-id";
}

void TestSimBus::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kolvane-sim"), arguments);
    // The program has to end by itself here. One that accepted the arguments and went on serving
    // would run into the timeout.
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
    const QString said = QString::fromUtf8(sim.readAllStandardError());
    QVERIFY2(said.contains(message), qPrintable(said));
}

void TestSimBus::signalSwitchesOneOff()
{
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kolvane-sim"),
              {QStringLiteral("--slave-id"), QStringLiteral("1,2,3"), QStringLiteral("--toggle-id"),
               QStringLiteral("2"), QStringLiteral("--status"), QStringLiteral("0")});
    QVERIFY(sim.waitForStarted(10000));
    QVERIFY(sim.waitForReadyRead(10000));
    // The first line on standard output is the terminal's path. Its line end must go, or open()
    // would look for a different name.
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    Master master(path);
    QVERIFY2(master.isOpen(), qPrintable(path));
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));

    QByteArray said;
    // Reading empties the process's buffer, so the text is collected in said: a message may come
    // in pieces over several calls, and the macro below calls this again until it is whole.
    const auto hasSaid = [&](const char *text) {
        said += sim.readAllStandardError();
        return said.contains(text);
    };
    ::kill(pid_t(sim.processId()), SIGUSR1);
    // The signal is handled in the other process at some later moment. Reading address 2 before
    // this message could still get an answer.
    QTRY_VERIFY2_WITH_TIMEOUT(hasSaid("controller 2 switched off"), said.constData(), 10000);
    QVERIFY(!master.read(2, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(1, modbus::Parameter::ProcessValue));
    QVERIFY(master.read(3, modbus::Parameter::ProcessValue));

    ::kill(pid_t(sim.processId()), SIGUSR1);
    // The earlier message is still in said, so this wait needs a text of its own to show that the
    // second signal was handled.
    QTRY_VERIFY2_WITH_TIMEOUT(hasSaid("controller 2 back on"), said.constData(), 10000);
    QVERIFY(master.read(2, modbus::Parameter::ProcessValue));

    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_sim_bus.moc"
