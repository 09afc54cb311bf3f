#include "link/modbus.h"
#include "sim/controllermodel.h"

#include <QSet>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>

using modbus::Parameter;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray writeFrame(Parameter parameter, quint32 pattern)
{
    return modbus::writeRequest(modbus::registerOf(parameter), pattern);
}

// Writes through the slave interface, as a client would.
bool writeValue(ControllerModel &model, Parameter parameter, float value)
{
    const QByteArray request = writeFrame(parameter, std::bit_cast<quint32>(value));
    const std::optional<QByteArray> reply = model.processRequest(request);
    return reply && *reply == modbus::withCrc(request.left(6));
}

bool setManual(ControllerModel &model, bool manual)
{
    const QByteArray request
            = writeFrame(Parameter::OperatingMode,
                         manual ? modbus::modeManualPattern : modbus::modeAutomaticPattern);
    const std::optional<QByteArray> reply = model.processRequest(request);
    return reply && *reply == modbus::withCrc(request.left(6));
}

} // namespace

class TestSimModel : public QObject
{
    Q_OBJECT

private slots:
    void singleRequest_data();
    void singleRequest();
    void writeThenRead_data();
    void writeThenRead();
    void blockReadMatchesSingleReads();
    void automaticModeSettlesOnRaisedSetpoint();
    void manualOutputFollowsTarget_data();
    void manualOutputFollowsTarget();
    void switchToAutomaticKeepsTheOutput();
    void coarseStepsMatchFineSteps();
    void rateLimitsBoundTheProcess();
    void journalKeepsEachAcceptedWrite();
};

void TestSimModel::singleRequest_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: the slave stays silent

    // Start state: PV 20, tSP 20, T_OP 0, wOP 0, wSP 20, automatic.
    const QByteArray twenty = hex("01 03 04 41 A0 00 00 EE 2D");
    const QByteArray zero = hex("01 03 04 00 00 00 00 FA 33");

    // read PV: slave 1, fn 3, reg 0x8002, 2 regs
    QTest::newRow("01 03 80 02 00 02 4C 0B") << hex("01 03 80 02 00 02 4C 0B") << twenty;
    // read tSP: slave 1, fn 3, reg 0x8004, 2 regs
    QTest::newRow("01 03 80 04 00 02 AC 0A") << hex("01 03 80 04 00 02 AC 0A") << twenty;
    // read T_OP: slave 1, fn 3, reg 0x8006, 2 regs
    QTest::newRow("01 03 80 06 00 02 0D CA") << hex("01 03 80 06 00 02 0D CA") << zero;
    // read wOP: slave 1, fn 3, reg 0x8008, 2 regs
    QTest::newRow("01 03 80 08 00 02 6C 09") << hex("01 03 80 08 00 02 6C 09") << zero;
    // read wSP: slave 1, fn 3, reg 0x800A, 2 regs
    QTest::newRow("01 03 80 0A 00 02 CD C9") << hex("01 03 80 0A 00 02 CD C9") << twenty;
    // read m-A: slave 1, fn 3, reg 0x8222, 2 regs; automatic
    QTest::newRow("01 03 82 22 00 02 4C 79") << hex("01 03 82 22 00 02 4C 79") << zero;

    // read input registers: fn 4 is not served -> exception 01
    QTest::newRow("01 04 80 02 00 02 F9 CB")
            << hex("01 04 80 02 00 02 F9 CB") << hex("01 84 01 82 C0");
    // fn 0x2B, a function the slave does not know -> exception 01
    QTest::newRow("01 2B 0E 01 00 70 77") << hex("01 2B 0E 01 00 70 77") << hex("01 AB 01 9E F0");
    // read reg 0x9000, outside the map -> exception 02
    QTest::newRow("01 03 90 00 00 02 E9 0B")
            << hex("01 03 90 00 00 02 E9 0B") << hex("01 83 02 C0 F1");
    // read PV..wSP: slave 1, fn 3, reg 0x8002, 10 regs; each float high word first
    QTest::newRow("01 03 80 02 00 0A 4D CD")
            << hex("01 03 80 02 00 0A 4D CD")
            << hex("01 03 14 41 A0 00 00 41 A0 00 00 00 00 00 00 00 00 00 00 41 A0 00 00 76 66");
    // read PV's high word: slave 1, fn 3, reg 0x8002, 1 reg
    QTest::newRow("01 03 80 02 00 01 0C 0A")
            << hex("01 03 80 02 00 01 0C 0A") << hex("01 03 02 41 A0 88 6C");
    // read PV's low word and tSP's high word: slave 1, fn 3, reg 0x8003, 2 regs
    QTest::newRow("01 03 80 03 00 02 1D CB")
            << hex("01 03 80 03 00 02 1D CB") << hex("01 03 04 00 00 41 A0 CA 1B");
    // read m-A's low word: slave 1, fn 3, reg 0x8223, 1 reg
    QTest::newRow("01 03 82 23 00 01 5D B8")
            << hex("01 03 82 23 00 01 5D B8") << hex("01 03 02 00 00 B8 44");
    // read wSP and one register past it: reg 0x800A, 3 regs -> exception 02
    QTest::newRow("01 03 80 0A 00 03 0C 09")
            << hex("01 03 80 0A 00 03 0C 09") << hex("01 83 02 C0 F1");
    // read 0x8000, the unserved parameter 0: reg 0x8000, 2 regs -> exception 02
    QTest::newRow("01 03 80 00 00 02 ED CB")
            << hex("01 03 80 00 00 02 ED CB") << hex("01 83 02 C0 F1");
    // read from one register before PV to wSP: reg 0x8001, 11 regs -> exception 02
    QTest::newRow("01 03 80 01 00 0B 7C 0D")
            << hex("01 03 80 01 00 0B 7C 0D") << hex("01 83 02 C0 F1");
    // read just before m-A: reg 0x8221, 2 regs -> exception 02
    QTest::newRow("01 03 82 21 00 02 BC 79")
            << hex("01 03 82 21 00 02 BC 79") << hex("01 83 02 C0 F1");
    // read the last register, running past the address space: reg 0xFFFF, 2 regs -> exception 02
    QTest::newRow("01 03 FF FF 00 02 C4 2F")
            << hex("01 03 FF FF 00 02 C4 2F") << hex("01 83 02 C0 F1");
    // read 125 registers from PV, a legal quantity beyond the map -> exception 02
    QTest::newRow("01 03 80 02 00 7D 0D EB")
            << hex("01 03 80 02 00 7D 0D EB") << hex("01 83 02 C0 F1");
    // read 0 registers -> exception 03
    QTest::newRow("01 03 80 02 00 00 CD CA")
            << hex("01 03 80 02 00 00 CD CA") << hex("01 83 03 01 31");
    // read 126 registers, more than a reply can hold -> exception 03
    QTest::newRow("01 03 80 02 00 7E 4D EA")
            << hex("01 03 80 02 00 7E 4D EA") << hex("01 83 03 01 31");
    // write PV = 50: a measured value is read-only -> exception 02
    QTest::newRow("01 10 80 02 00 02 04 42 48 00 00 87 DE")
            << hex("01 10 80 02 00 02 04 42 48 00 00 87 DE") << hex("01 90 02 CD C1");
    // write tSP with 3 registers -> exception 02
    QTest::newRow("01 10 80 04 00 03 04 41 CA 66 66 0D C3")
            << hex("01 10 80 04 00 03 04 41 CA 66 66 0D C3") << hex("01 90 02 CD C1");
    // write tSP with byte count 3 -> exception 03
    QTest::newRow("01 10 80 04 00 02 03 41 CA 66 5E B8")
            << hex("01 10 80 04 00 02 03 41 CA 66 5E B8") << hex("01 90 03 0C 01");
    // write m-A = 00 02 00 00, neither automatic nor manual -> exception 03
    QTest::newRow("01 10 82 22 00 02 04 00 02 00 00 A9 08")
            << hex("01 10 82 22 00 02 04 00 02 00 00 A9 08") << hex("01 90 03 0C 01");
    // write T_OP = 150 %, beyond full power -> exception 03
    QTest::newRow("01 10 80 06 00 02 04 43 16 00 00 E6 03")
            << hex("01 10 80 06 00 02 04 43 16 00 00 E6 03") << hex("01 90 03 0C 01");
    // write tSP = NaN -> exception 03
    QTest::newRow("01 10 80 04 00 02 04 7F C0 00 00 8A 72")
            << hex("01 10 80 04 00 02 04 7F C0 00 00 8A 72") << hex("01 90 03 0C 01");

    // read PV with the last CRC byte wrong -> silence
    QTest::newRow("01 03 80 02 00 02 4C 0C") << hex("01 03 80 02 00 02 4C 0C") << QByteArray();
    // read PV addressed to slave 2 -> silence
    QTest::newRow("02 03 80 02 00 02 4C 38") << hex("02 03 80 02 00 02 4C 38") << QByteArray();
    // broadcast write tSP = 100 -> silence
    QTest::newRow("00 10 80 04 00 02 04 42 C8 00 00 02 E0")
            << hex("00 10 80 04 00 02 04 42 C8 00 00 02 E0") << QByteArray();
    // the first half of read PV -> silence
    QTest::newRow("01 03 80 02") << hex("01 03 80 02") << QByteArray();
    // clang-format on
}

void TestSimModel::singleRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    ControllerModel model;
    const std::optional<QByteArray> answer = model.processRequest(request);
    if (reply.isEmpty()) {
        QVERIFY2(!answer, answer ? answer->toHex(' ').constData() : "");
    } else {
        QVERIFY(answer);
        QCOMPARE(answer->toHex(' '), reply.toHex(' '));
    }
}

void TestSimModel::writeThenRead_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("writeReply"); // empty: no reply
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("readReply");

    // write tSP = 25.3: slave 1, fn 16, reg 0x8004, 2 regs, 4 bytes; then read tSP
    QTest::newRow("01 10 80 04 00 02 04 41 CA 66 66 0C 12")
            << hex("01 10 80 04 00 02 04 41 CA 66 66 0C 12") << hex("01 10 80 04 00 02 29 C9")
            << hex("01 03 80 04 00 02 AC 0A") << hex("01 03 04 41 CA 66 66 65 BB");
    // write T_OP = 42.5: fn 16, reg 0x8006; then read T_OP
    QTest::newRow("01 10 80 06 00 02 04 42 2A 00 00 27 F3")
            << hex("01 10 80 06 00 02 04 42 2A 00 00 27 F3") << hex("01 10 80 06 00 02 88 09")
            << hex("01 03 80 06 00 02 0D CA") << hex("01 03 04 42 2A 00 00 CF 83");
    // write m-A manual: fn 16, reg 0x8222, 00 01 00 00; then read m-A
    QTest::newRow("01 10 82 22 00 02 04 00 01 00 00 59 08")
            << hex("01 10 82 22 00 02 04 00 01 00 00 59 08") << hex("01 10 82 22 00 02 C9 BA")
            << hex("01 03 82 22 00 02 4C 79") << hex("01 03 04 00 01 00 00 AB F3");
    // write m-A automatic while automatic: fn 16, reg 0x8222, 00 00 00 00; then read m-A
    QTest::newRow("01 10 82 22 00 02 04 00 00 00 00 08 C8")
            << hex("01 10 82 22 00 02 04 00 00 00 00 08 C8") << hex("01 10 82 22 00 02 C9 BA")
            << hex("01 03 82 22 00 02 4C 79") << hex("01 03 04 00 00 00 00 FA 33");
    // write m-A = 00 02 00 00, refused; the mode stays automatic
    QTest::newRow("01 10 82 22 00 02 04 00 02 00 00 A9 08")
            << hex("01 10 82 22 00 02 04 00 02 00 00 A9 08") << hex("01 90 03 0C 01")
            << hex("01 03 82 22 00 02 4C 79") << hex("01 03 04 00 00 00 00 FA 33");
    // write T_OP = 150, refused; T_OP stays 0
    QTest::newRow("01 10 80 06 00 02 04 43 16 00 00 E6 03")
            << hex("01 10 80 06 00 02 04 43 16 00 00 E6 03") << hex("01 90 03 0C 01")
            << hex("01 03 80 06 00 02 0D CA") << hex("01 03 04 00 00 00 00 FA 33");
    // broadcast write tSP = 100, unanswered and not applied; tSP stays 20
    QTest::newRow("00 10 80 04 00 02 04 42 C8 00 00 02 E0")
            << hex("00 10 80 04 00 02 04 42 C8 00 00 02 E0") << QByteArray()
            << hex("01 03 80 04 00 02 AC 0A") << hex("01 03 04 41 A0 00 00 EE 2D");
    // clang-format on
}

void TestSimModel::writeThenRead()
{
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, writeReply);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, readReply);

    ControllerModel model;
    const std::optional<QByteArray> written = model.processRequest(write);
    QCOMPARE(written.value_or(QByteArray()).toHex(' '), writeReply.toHex(' '));
    const std::optional<QByteArray> answer = model.processRequest(read);
    QVERIFY(answer);
    QCOMPARE(answer->toHex(' '), readReply.toHex(' '));

    const bool accepted = written && quint8(written->at(1)) == modbus::writeMultipleRegisters;
    QCOMPARE(model.writeCount(), quint64(accepted ? 1 : 0));
    QCOMPARE(model.lastWrite().has_value(), accepted);
    if (accepted) {
        QCOMPARE(model.lastWrite()->firstRegister,
                 quint16(quint8(write.at(2)) << 8 | quint8(write.at(3))));
        QCOMPARE(model.lastWrite()->pattern, qFromBigEndian<quint32>(write.constData() + 7));
    }
}

void TestSimModel::blockReadMatchesSingleReads()
{
    // Heating towards a raised setpoint, every value differs: a block that
    // put one in another's place would show.
    ControllerModel model;
    QVERIFY(writeValue(model, Parameter::TargetSetpoint, 100.0f));
    model.step(90.0);

    QByteArray singles;
    for (Parameter p : {Parameter::ProcessValue, Parameter::TargetSetpoint, Parameter::TargetOutput,
                        Parameter::WorkingOutput, Parameter::WorkingSetpoint}) {
        const std::optional<QByteArray> reply = model.processRequest(modbus::readRequest(p));
        QVERIFY(reply && reply->size() == modbus::readReplyLength);
        singles += reply->mid(3, 4);
    }
    QCOMPARE(QSet<QByteArray>(
                     {singles.mid(0, 4), singles.mid(4, 4), singles.mid(12, 4), singles.mid(16, 4)})
                     .size(),
             4);

    // read PV..wSP: slave 1, fn 3, reg 0x8002, 10 regs
    const std::optional<QByteArray> block = model.processRequest(hex("01 03 80 02 00 0A 4D CD"));
    QVERIFY(block);
    QCOMPARE(block->left(3).toHex(' '), QByteArray("01 03 14"));
    QCOMPARE(block->mid(3, 20).toHex(' '), singles.toHex(' '));
    QVERIFY(modbus::hasValidCrc(*block));
}

void TestSimModel::automaticModeSettlesOnRaisedSetpoint()
{
    ControllerModel model;
    QVERIFY(writeValue(model, Parameter::TargetSetpoint, 100.0f));

    double highest = model.processValue();
    for (int second = 1; second <= 20 * 60; ++second) {
        model.step(1.0);
        highest = std::max(highest, model.processValue());
        if (second == 120) {
            // The working setpoint ramps at 10 °C a minute; the loop trails it.
            QVERIFY(std::abs(model.workingSetpoint() - 40.0) < 1e-6);
            QVERIFY(model.processValue() > 25.0 && model.processValue() < 40.0);
        }
    }
    QCOMPARE(model.targetSetpoint(), 100.0);
    QCOMPARE(model.workingSetpoint(), 100.0);
    QVERIFY2(std::abs(model.processValue() - 100.0) < 0.1,
             QByteArray::number(model.processValue()));
    // Holding 100 °C takes (100 - 20) / 4 % of output.
    QVERIFY2(std::abs(model.workingOutput() - 20.0) < 0.1,
             QByteArray::number(model.workingOutput()));
    QVERIFY2(highest < 101.0, QByteArray::number(highest));
    QCOMPARE(model.mode(), ControllerModel::Mode::Automatic);
}

void TestSimModel::manualOutputFollowsTarget_data()
{
    // clang-format off
    QTest::addColumn<float>("output");
    QTest::addColumn<double>("settledTemperature");

    QTest::newRow("0 %") << 0.0f << 20.0;
    QTest::newRow("25 %") << 25.0f << 120.0;
    QTest::newRow("42.5 %") << 42.5f << 190.0;
    QTest::newRow("100 %") << 100.0f << 420.0;
    // clang-format on
}

void TestSimModel::manualOutputFollowsTarget()
{
    QFETCH(float, output);
    QFETCH(double, settledTemperature);

    ControllerModel model;
    QVERIFY(setManual(model, true));
    QVERIFY(writeValue(model, Parameter::TargetOutput, output));
    QCOMPARE(model.workingOutput(), double(output));

    // Ten time constants: the lag has settled. The setpoint stays at 20 °C,
    // which the loop would hold in automatic.
    model.step(600.0);
    QCOMPARE(model.workingOutput(), double(output));
    QVERIFY2(std::abs(model.processValue() - settledTemperature) < 0.05,
             QByteArray::number(model.processValue()));
    QCOMPARE(model.mode(), ControllerModel::Mode::Manual);
}

void TestSimModel::switchToAutomaticKeepsTheOutput()
{
    // Hand the loop a furnace held at its setpoint by 30 % in manual: the
    // output must not jump when the loop takes over.
    ControllerModel model;
    QVERIFY(writeValue(model, Parameter::TargetSetpoint, 140.0f));
    QVERIFY(setManual(model, true));
    QVERIFY(writeValue(model, Parameter::TargetOutput, 30.0f));
    model.step(20 * 60.0);
    QVERIFY(std::abs(model.processValue() - 140.0) < 0.1);

    QVERIFY(setManual(model, false));
    model.step(1.0);
    QVERIFY2(std::abs(model.workingOutput() - 30.0) < 1.0,
             QByteArray::number(model.workingOutput()));
    model.step(10 * 60.0);
    QVERIFY(std::abs(model.processValue() - 140.0) < 0.1);
}

void TestSimModel::coarseStepsMatchFineSteps()
{
    // The server steps by however long passed between two requests.
    ControllerModel fine;
    ControllerModel coarse;
    for (ControllerModel *model : {&fine, &coarse})
        QVERIFY(writeValue(*model, Parameter::TargetSetpoint, 150.0f));
    for (int second = 0; second < 600; ++second)
        fine.step(1.0);
    coarse.step(600.0);
    QVERIFY(fine.processValue() > 100.0);
    QVERIFY(std::abs(coarse.processValue() - fine.processValue()) < 1e-6);
    QVERIFY(std::abs(coarse.workingOutput() - fine.workingOutput()) < 1e-6);
}

void TestSimModel::rateLimitsBoundTheProcess()
{
    ControllerModel::Tuning tuning;
    tuning.rampRate = 1000.0; // the controller's own ramp out of the way
    ControllerModel model(tuning);
    model.setRateLimits(2.0, 1.0);
    QVERIFY(writeValue(model, Parameter::TargetSetpoint, 100.0f));
    model.step(600.0);
    // Full power would pass 100 °C within minutes; the furnace gives 2 °C/min.
    QVERIFY2(model.processValue() <= 40.0 + 1e-9 && model.processValue() > 39.0,
             QByteArray::number(model.processValue()));

    // Heating off: the furnace cools at its 1 °C/min, not at its lag's pace.
    const double hot = model.processValue();
    QVERIFY(writeValue(model, Parameter::TargetOutput, 0.0f));
    QVERIFY(setManual(model, true));
    model.step(300.0);
    QVERIFY2(std::abs(model.processValue() - (hot - 5.0)) < 1e-6,
             QByteArray::number(model.processValue()));

    // Without limits the same furnace is far faster.
    ControllerModel free(tuning);
    QVERIFY(writeValue(free, Parameter::TargetSetpoint, 100.0f));
    free.step(600.0);
    QVERIFY(free.processValue() > 90.0);
}

void TestSimModel::journalKeepsEachAcceptedWrite()
{
    ControllerModel model;
    QVERIFY(writeValue(model, Parameter::TargetSetpoint, 30.0f));
    model.step(12.5);
    QVERIFY(writeValue(model, Parameter::TargetOutput, 40.0f));
    QVERIFY(!writeValue(model, Parameter::TargetOutput, 140.0f)); // refused: not journaled
    QVERIFY(setManual(model, true));

    const QList<ControllerModel::JournalEntry> &journal = model.journal();
    QCOMPARE(journal.size(), 3);
    QCOMPARE(journal.at(0).time, 0.0);
    QCOMPARE(journal.at(0).firstRegister, modbus::registerOf(Parameter::TargetSetpoint));
    QCOMPARE(journal.at(0).value, 30.0);
    QCOMPARE(journal.at(1).time, 12.5);
    QCOMPARE(journal.at(1).value, 40.0);
    QCOMPARE(journal.at(2).firstRegister, modbus::registerOf(Parameter::OperatingMode));
    QCOMPARE(journal.at(2).value, 2.0);
}

QTEST_GUILESS_MAIN(TestSimModel)
#include "tst_sim_model.moc"
