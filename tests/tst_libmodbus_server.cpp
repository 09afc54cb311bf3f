// The program's reads and writes against an independent Modbus stack: a
// libmodbus RTU server on a pseudo-terminal holding the same registers as
// big-endian floats (word of the first register first).
#include "app/kolvane.h"
#include "link/controllerlink.h"
#include "support/windowlink.h"
#include "support/ptypeer.h"

#include <QSerialPort>
#include <QTest>
#include <QTextEdit>

#include <modbus/modbus.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unistd.h>

class LibmodbusServer
{
public:
    LibmodbusServer()
    {
        const RawPty pty = openRawPty();
        m_master = pty.master;
        m_heldSlave = pty.heldSlave;
        m_slavePath = pty.slavePath;

        // The context is given the terminal's master side directly; it never
        // opens a device of its own.
        m_ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        modbus_set_slave(m_ctx, 1);
        modbus_set_socket(m_ctx, m_master);
        modbus_set_indication_timeout(m_ctx, 0, 50000);
        m_map = modbus_mapping_new_start_address(0, 0, 0, 0, 0x8000, 0x240, 0, 0);
        m_thread = std::thread([this] { serve(); });
    }

    ~LibmodbusServer()
    {
        m_stop = true;
        m_thread.join();
        modbus_mapping_free(m_map);
        modbus_free(m_ctx);
        ::close(m_heldSlave);
        ::close(m_master);
    }

    QString slavePath() const { return m_slavePath; }

    // The words are set by hand: the float helpers of libmodbus 3.1.6 do
    // not agree with each other on the byte order.
    void setFloat(quint16 reg, float value)
    {
        const quint32 pattern = std::bit_cast<quint32>(value);
        setWords(reg, quint16(pattern >> 16), quint16(pattern));
    }
    float getFloat(quint16 reg)
    {
        const auto [high, low] = words(reg);
        return std::bit_cast<float>(quint32(high) << 16 | low);
    }
    QPair<quint16, quint16> words(quint16 reg)
    {
        std::lock_guard lock(m_mutex);
        return {m_map->tab_registers[reg - 0x8000], m_map->tab_registers[reg - 0x8000 + 1]};
    }
    void setWords(quint16 reg, quint16 high, quint16 low)
    {
        std::lock_guard lock(m_mutex);
        m_map->tab_registers[reg - 0x8000] = high;
        m_map->tab_registers[reg - 0x8000 + 1] = low;
    }

private:
    void serve()
    {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!m_stop) {
            const int rc = modbus_receive(m_ctx, query);
            if (rc > 0) {
                std::lock_guard lock(m_mutex);
                modbus_reply(m_ctx, query, rc, m_map);
            }
        }
    }

    int m_master = -1;
    int m_heldSlave = -1;
    QString m_slavePath;
    modbus_t *m_ctx = nullptr;
    std::mutex m_mutex; // guards m_map between the server thread and the test
    modbus_mapping_t *m_map = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class TestLibmodbusServer : public QObject
{
    Q_OBJECT

private slots:
    void readsAllSix();
    void readsFloatsExactly_data();
    void readsFloatsExactly();
    void writesReachTheServer();
};

void TestLibmodbusServer::readsAllSix()
{
    LibmodbusServer server;
    server.setFloat(0x8002, 25.3f); // PV
    server.setFloat(0x8004, 150.0f); // tSP
    server.setFloat(0x8006, 42.5f); // T_OP
    server.setFloat(0x8008, 37.25f); // wOP
    server.setFloat(0x800A, 99.99f); // wSP
    server.setWords(0x8222, 0x0001, 0x0000); // manual

    KOLVANE w;
    QVERIFY(openLink(w, server.slavePath()));
    QCOMPARE(w.readProcessValue(), QStringLiteral("25.3"));
    QCOMPARE(w.readWorkingSetpoint(), QStringLiteral("99.99"));
    QCOMPARE(w.readTargetSetpoint(), QStringLiteral("150"));
    QCOMPARE(w.readTargetOutput(), QStringLiteral("42.5"));
    QCOMPARE(w.readWorkingOutput(), QStringLiteral("37.25"));
    // libmodbus computes the CRC of the manual reply itself: 01 03 04 00 01 00 00 AB F3
    QCOMPARE(w.readOperatingMode(), QStringLiteral("Manuel"));
    server.setWords(0x8222, 0x0000, 0x0000);
    QCOMPARE(w.readOperatingMode(), QStringLiteral("Automatique"));
}

void TestLibmodbusServer::readsFloatsExactly_data()
{
    // clang-format off
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.5") << 0.5f << "0.5";
    QTest::newRow("1.00001") << 1.00001f << "1.00001";
    QTest::newRow("-12.5") << -12.5f << "-12.5";
    QTest::newRow("1200") << 1200.0f << "1200";
    QTest::newRow("0") << 0.0f << "0";
    QTest::newRow("500") << 500.0f << "500";
    // clang-format on
}

void TestLibmodbusServer::readsFloatsExactly()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    LibmodbusServer server;
    server.setFloat(0x8002, value);
    KOLVANE w;
    QVERIFY(openLink(w, server.slavePath()));
    QCOMPARE(w.readProcessValue(), text);
}

void TestLibmodbusServer::writesReachTheServer()
{
    LibmodbusServer server;
    KOLVANE w;
    QVERIFY(openLink(w, server.slavePath()));

    w.writeOperatingMode(2);
    QCOMPARE(server.words(0x8222), (QPair<quint16, quint16>(0x0001, 0x0000)));
    w.writeTargetSetpoint(123.45);
    QCOMPARE(server.getFloat(0x8004), 123.45f);
    w.writeTargetOutput(0.5);
    QCOMPARE(server.getFloat(0x8006), 0.5f);
    w.writeOperatingMode(1);
    QCOMPARE(server.words(0x8222), (QPair<quint16, quint16>(0x0000, 0x0000)));
    // libmodbus echoed every write, so none was reported as failed.
    QVERIFY(!w.ui.textEdit_2_1->toPlainText().contains(QStringLiteral("Erreur")));
    QCOMPARE(w.readTargetSetpoint(), QStringLiteral("123.45"));
}

QTEST_MAIN(TestLibmodbusServer)
#include "tst_libmodbus_server.moc"
