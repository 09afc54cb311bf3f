#include "sim/ptyserver.h"

#include <QTest>

#include <cerrno>
#include <memory>

#include <modbus.h>

// An independent Modbus master against the simulator: what it accepts, a
// real controller's client will accept too.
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
    QTest::newRow("read half of PV")
            << Call::ReadHolding << 0x8002 << 1 << quint16(0) << int(EMBXILADD);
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

    uint16_t words[2] = {high, 0};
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
