#include "sim/ptyserver.h"

#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <memory>

#include <modbus.h>

// An independent Modbus master against the simulator: what it accepts, a
// real controller's client will accept too. libmodbus sends its next request
// as soon as it has the reply, so the simulator's framing is relaxed for it
// except where the strict framing itself is under test.
class TestLibmodbusSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void readsEveryParameter_data();
    void readsEveryParameter();
    void writesReadBack_data();
    void writesReadBack();
    void manualOutputReachesWorkingOutput();
    void readsTheFloatBlock();
    void strictFraming_data();
    void strictFraming();
    void exceptions_data();
    void exceptions();

private:
    std::unique_ptr<PtyServer> m_server;
    modbus_t *m_master = nullptr;
};

namespace {

enum class Call { ReadHolding, ReadInput, Write };

} // namespace

Q_DECLARE_METATYPE(Call)

void TestLibmodbusSim::initTestCase()
{
    ServerOptions options;
    options.wireTiming = true;
    options.strictFraming = false;
    options.turnaroundMs = 2;
    m_server = std::make_unique<PtyServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));

    m_master = modbus_new_rtu(qPrintable(m_server->slavePath()), 9600, 'N', 8, 1);
    QVERIFY(m_master);
    QCOMPARE(modbus_set_slave(m_master, 1), 0);
    QVERIFY2(modbus_connect(m_master) == 0, modbus_strerror(errno));
}

void TestLibmodbusSim::init()
{
    m_server->withModel([](ControllerModel &model) { model = ControllerModel(); });
}

void TestLibmodbusSim::cleanupTestCase()
{
    if (m_master) {
        modbus_close(m_master);
        modbus_free(m_master);
    }
    m_server.reset();
}

void TestLibmodbusSim::readsEveryParameter_data()
{
    // clang-format off
    QTest::addColumn<int>("firstRegister");
    QTest::addColumn<quint16>("high");
    QTest::addColumn<quint16>("low");

    // The start state; floats are 20 = 0x41A00000 and 0.
    QTest::newRow("PV") << 0x8002 << quint16(0x41A0) << quint16(0x0000);
    QTest::newRow("tSP") << 0x8004 << quint16(0x41A0) << quint16(0x0000);
    QTest::newRow("T_OP") << 0x8006 << quint16(0x0000) << quint16(0x0000);
    QTest::newRow("wOP") << 0x8008 << quint16(0x0000) << quint16(0x0000);
    QTest::newRow("wSP") << 0x800A << quint16(0x41A0) << quint16(0x0000);
    QTest::newRow("m-A") << 0x8222 << quint16(0x0000) << quint16(0x0000);
    // clang-format on
}

void TestLibmodbusSim::readsEveryParameter()
{
    QFETCH(int, firstRegister);
    QFETCH(quint16, high);
    QFETCH(quint16, low);

    uint16_t words[2] = {0xDEAD, 0xBEEF};
    QVERIFY2(modbus_read_registers(m_master, firstRegister, 2, words) == 2, modbus_strerror(errno));
    QCOMPARE(words[0], high);
    QCOMPARE(words[1], low);
}

void TestLibmodbusSim::writesReadBack_data()
{
    // clang-format off
    QTest::addColumn<int>("firstRegister");
    QTest::addColumn<quint16>("high");
    QTest::addColumn<quint16>("low");

    QTest::newRow("tSP 25.3") << 0x8004 << quint16(0x41CA) << quint16(0x6666);
    QTest::newRow("T_OP 42.5") << 0x8006 << quint16(0x422A) << quint16(0x0000);
    QTest::newRow("m-A manual") << 0x8222 << quint16(0x0001) << quint16(0x0000);
    QTest::newRow("m-A automatic") << 0x8222 << quint16(0x0000) << quint16(0x0000);
    // clang-format on
}

void TestLibmodbusSim::writesReadBack()
{
    QFETCH(int, firstRegister);
    QFETCH(quint16, high);
    QFETCH(quint16, low);

    const uint16_t value[2] = {high, low};
    QVERIFY2(modbus_write_registers(m_master, firstRegister, 2, value) == 2,
             modbus_strerror(errno));
    uint16_t words[2] = {0xDEAD, 0xBEEF};
    QVERIFY2(modbus_read_registers(m_master, firstRegister, 2, words) == 2, modbus_strerror(errno));
    QCOMPARE(words[0], high);
    QCOMPARE(words[1], low);
}

void TestLibmodbusSim::manualOutputReachesWorkingOutput()
{
    const uint16_t manual[2] = {0x0001, 0x0000};
    const uint16_t output[2] = {0x422A, 0x0000}; // 42.5 %
    QCOMPARE(modbus_write_registers(m_master, 0x8222, 2, manual), 2);
    QCOMPARE(modbus_write_registers(m_master, 0x8006, 2, output), 2);

    uint16_t words[2] = {};
    QCOMPARE(modbus_read_registers(m_master, 0x8008, 2, words), 2);
    QCOMPARE(words[0], output[0]);
    QCOMPARE(words[1], output[1]);
}

void TestLibmodbusSim::readsTheFloatBlock()
{
    // The process stands still, so only the write changes a value.
    m_server->setSpeedUp(0.0);
    auto restore = qScopeGuard([this] { m_server->setSpeedUp(1.0); });
    const uint16_t setpoint[2] = {0x41CA, 0x6666}; // 25.3
    QCOMPARE(modbus_write_registers(m_master, 0x8004, 2, setpoint), 2);

    // PV, tSP, T_OP, wOP, wSP in one read, as another master would poll them.
    uint16_t words[10] = {};
    QVERIFY2(modbus_read_registers(m_master, 0x8002, 10, words) == 10, modbus_strerror(errno));
    const uint16_t expected[10]
            = {0x41A0, 0x0000, 0x41CA, 0x6666, 0x0000, 0x0000, 0x0000, 0x0000, 0x41A0, 0x0000};
    for (int i = 0; i < 10; ++i)
        QCOMPARE(words[i], expected[i]);
}

void TestLibmodbusSim::strictFraming_data()
{
    QTest::addColumn<int>("rtsDelayUs"); // 0: none
    QTest::addColumn<bool>("secondAnswered");

    // By default libmodbus writes its next request right after the reply.
    QTest::newRow("no pause") << 0 << false;
    // Its RTS delay, with a switch that does nothing, pauses before each
    // request: longer than 3.5 characters, it waits the silence.
    QTest::newRow("4 ms RTS delay") << 4000 << true;
}

namespace {

void noRtsLine(modbus_t *, int) { }

} // namespace

void TestLibmodbusSim::strictFraming()
{
    QFETCH(int, rtsDelayUs);
    QFETCH(bool, secondAnswered);

    PtyServer server; // strict by default
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    modbus_t *master = modbus_new_rtu(qPrintable(server.slavePath()), 9600, 'N', 8, 1);
    QVERIFY(master);
    auto freeMaster = qScopeGuard([master] {
        modbus_close(master);
        modbus_free(master);
    });
    QCOMPARE(modbus_set_slave(master, 1), 0);
    QCOMPARE(modbus_set_response_timeout(master, 0, 300'000), 0);
    QVERIFY2(modbus_connect(master) == 0, modbus_strerror(errno));
    if (rtsDelayUs > 0) {
        QCOMPARE(modbus_rtu_set_custom_rts(master, noRtsLine), 0);
        QCOMPARE(modbus_rtu_set_rts(master, MODBUS_RTU_RTS_UP), 0);
        QCOMPARE(modbus_rtu_set_rts_delay(master, rtsDelayUs), 0);
    }

    uint16_t words[2] = {};
    if (secondAnswered) {
        QVERIFY2(modbus_read_registers(master, 0x8002, 2, words) == 2, modbus_strerror(errno));
        const int second = modbus_read_registers(master, 0x8004, 2, words);
        QVERIFY2(second == 2, modbus_strerror(errno));
        QCOMPARE(server.counters().earlyRequests, quint64(0));
        return;
    }
    // A request written right behind the reply: on a loaded machine libmodbus
    // may be kept from the processor past the silence, and the request is
    // then on time; the simulator, kept from it, may hear a frame in pieces.
    // Each request is judged by what the simulator saw: one it refused
    // (early, or broken) goes unanswered, one it did not is answered. Whether
    // any comes early is libmodbus's luck with the scheduler, not ours: on
    // two busy cores it can be late every time, so that is only told.
    const auto refusals = [&server] {
        return server.counters().earlyRequests + server.counters().brokenFrames;
    };
    const auto judged = [&](int address, int *refusedEarly) {
        const quint64 refusedBefore = refusals();
        const quint64 earlyBefore = server.counters().earlyRequests;
        const int got = modbus_read_registers(master, address, 2, words);
        const int error = errno;
        if (got == 2) {
            QVERIFY2(refusals() == refusedBefore, "a refused request was answered");
            return;
        }
        QCOMPARE(error, ETIMEDOUT);
        QVERIFY2(refusals() > refusedBefore, "a request the simulator took went unanswered");
        if (refusedEarly && server.counters().earlyRequests > earlyBefore)
            ++*refusedEarly;
        modbus_flush(master);
    };
    int refused = 0;
    for (int round = 0; round < 40 && refused == 0; ++round) {
        judged(0x8002, nullptr);
        if (QTest::currentTestFailed())
            return;
        judged(0x8004, &refused);
        if (QTest::currentTestFailed())
            return;
    }
    if (refused == 0)
        qInfo("no request of forty came early: each was on time and answered");
}

void TestLibmodbusSim::exceptions_data()
{
    // clang-format off
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("firstRegister");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint16>("high"); // of the value written
    QTest::addColumn<int>("error");

    QTest::newRow("read 0x9000") << Call::ReadHolding << 0x9000 << 2 << quint16(0)
                                 << int(EMBXILADD);
    QTest::newRow("read wSP and one past it")
            << Call::ReadHolding << 0x800A << 3 << quint16(0) << int(EMBXILADD);
    QTest::newRow("read from 0x8000") << Call::ReadHolding << 0x8000 << 4 << quint16(0)
                                      << int(EMBXILADD);
    QTest::newRow("read input registers")
            << Call::ReadInput << 0x8002 << 2 << quint16(0) << int(EMBXILFUN);
    QTest::newRow("write PV") << Call::Write << 0x8002 << 2 << quint16(0x4248) << int(EMBXILADD);
    QTest::newRow("write m-A 00 02 00 00")
            << Call::Write << 0x8222 << 2 << quint16(0x0002) << int(EMBXILVAL);
    // clang-format on
}

void TestLibmodbusSim::exceptions()
{
    QFETCH(Call, call);
    QFETCH(int, firstRegister);
    QFETCH(int, count);
    QFETCH(quint16, high);
    QFETCH(int, error);

    uint16_t words[4] = {high, 0};
    int result = 0;
    switch (call) {
    case Call::ReadHolding:
        result = modbus_read_registers(m_master, firstRegister, count, words);
        break;
    case Call::ReadInput:
        result = modbus_read_input_registers(m_master, firstRegister, count, words);
        break;
    case Call::Write:
        result = modbus_write_registers(m_master, firstRegister, count, words);
        break;
    }
    QCOMPARE(result, -1);
    QCOMPARE(errno, error);

    // The line is still in step afterwards.
    uint16_t pv[2] = {};
    QCOMPARE(modbus_read_registers(m_master, 0x8002, 2, pv), 2);
    QCOMPARE(pv[0], quint16(0x41A0));
}

QTEST_GUILESS_MAIN(TestLibmodbusSim)
#include "tst_libmodbus_sim.moc"
