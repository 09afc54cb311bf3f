// Frames, CRC and float conversion as functions of bytes. Frames marked
// "controller manual" are the controller's documented frames; the CRC of
// "123456789" is the check value of the Modbus CRC-16.
#include "link/floatcodec.h"
#include "link/modbus.h"

#include <QTest>

#include <bit>

using modbus::Parameter;

// Checks the Modbus framing and the float conversion on bytes and numbers alone, with no port or
// device involved. The frame tests set a built or received frame against literal bytes; the
// conversion tests set a 32-bit pattern against its text or its source value. A slot ending in
// _data fills a table, and Qt Test runs the slot of the same name once per row, which fetches the
// columns by name. A column renamed in one of the pair must be renamed in the other.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValue();
    void fixedFrames_data();
    void fixedFrames();
    void writeFrames_data();
    void writeFrames();
    void numericReplies_data();
    void numericReplies();
    void modeReplies_data();
    void modeReplies();
    void writeEchoes_data();
    void writeEchoes();
    void tableHoldsIntegerPatterns();
    void decode_data();
    void decode();
    void decodeAgreesWithTableInterpolation();
    void encode_data();
    void encode();
};

// The CRC is compared both as a number and as sent: 0x4B37 goes out low byte first, so the frame
// ends in 37 4B. Swapping the two bytes would pass the first check and fail the second.
void TestProtocol::crcCheckValue()
{
    const QByteArray digits("123456789");
    QCOMPARE(modbus::crc16(digits), quint16(0x4B37));
    QCOMPARE(modbus::withCrc(digits).right(2), QByteArray::fromHex("374B"));
}

void TestProtocol::fixedFrames_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // The frames are built here, while the rows are added, so fixedFrames() only has to compare
    // two byte arrays.
    auto read = [](Parameter p) { return modbus::readRequest(p); };
    // The register goes through registerOf(), so these rows also pin OperatingMode to 0x8222.
    auto mode = [](quint32 pattern) {
        return modbus::writeRequest(modbus::registerOf(Parameter::OperatingMode), pattern);
    };
    // read m-A: slave 1, fn 3, reg 0x8222, 2 regs
    QTest::newRow("01 03 82 22 00 02") << read(Parameter::OperatingMode) << QByteArray::fromHex("010382220002" "4C79");
    // read PV: reg 0x8002
    QTest::newRow("01 03 80 02 00 02") << read(Parameter::ProcessValue) << QByteArray::fromHex("010380020002" "4C0B");
    // read tSP: reg 0x8004
    QTest::newRow("01 03 80 04 00 02") << read(Parameter::TargetSetpoint) << QByteArray::fromHex("010380040002" "AC0A");
    // read T_OP: reg 0x8006
    QTest::newRow("01 03 80 06 00 02") << read(Parameter::TargetOutput) << QByteArray::fromHex("010380060002" "0DCA");
    // read wOP: reg 0x8008
    QTest::newRow("01 03 80 08 00 02") << read(Parameter::WorkingOutput) << QByteArray::fromHex("010380080002" "6C09");
    // read wSP: reg 0x800A
    QTest::newRow("01 03 80 0A 00 02") << read(Parameter::WorkingSetpoint) << QByteArray::fromHex("0103800A0002" "CDC9");
    // write m-A automatic: fn 16, reg 0x8222, 2 regs, 4 bytes, 00 00 00 00
    QTest::newRow("01 10 82 22 .. 00 00 00 00") << mode(modbus::modeAutomaticPattern)
                                                << QByteArray::fromHex("01108222000204" "00000000" "08C8");
    // write m-A manual: 00 01 00 00
    QTest::newRow("01 10 82 22 .. 00 01 00 00") << mode(modbus::modeManualPattern)
                                                << QByteArray::fromHex("01108222000204" "00010000" "5908");
    // clang-format on
}

void TestProtocol::fixedFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex, so that a failure prints the differing bytes readably.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

// Registers and values are given as raw numbers. The patterns are bits, not floats, so a failure
// here points to the framing and not to the float conversion.
void TestProtocol::writeFrames_data()
{
    // clang-format off
    QTest::addColumn<quint16>("reg");
    QTest::addColumn<quint32>("pattern");
    QTest::addColumn<QByteArray>("expected");
    // write tSP 25.3: fn 16, reg 0x8004, 41 CA 66 66
    QTest::newRow("tSP 25.3") << quint16(0x8004) << 0x41CA6666u << QByteArray::fromHex("01108004000204" "41CA6666" "0C12");
    // write T_OP 100: reg 0x8006, 42 C8 00 00
    QTest::newRow("T_OP 100") << quint16(0x8006) << 0x42C80000u << QByteArray::fromHex("01108006000204" "42C80000" "87C5");
    // A zero value still carries its byte count of 4 and four data bytes; only the data and the
    // CRC differ from the row above.
    QTest::newRow("T_OP 0") << quint16(0x8006) << 0x00000000u << QByteArray::fromHex("01108006000204" "00000000" "1243");
    // From 256 on, an odd integer needs a bit of the low word: 257 is 0x43808000, so this row
    // fails if only the high word is sent.
    QTest::newRow("tSP 257") << quint16(0x8004) << 0x43808000u << QByteArray::fromHex("01108004000204" "43808000" "E636");
    QTest::newRow("tSP 257.3") << quint16(0x8004) << 0x4380A666u << QByteArray::fromHex("01108004000204" "4380A666" "7C7C");
    QTest::newRow("tSP 500") << quint16(0x8004) << 0x43FA0000u << QByteArray::fromHex("01108004000204" "43FA0000" "A62F");
    // clang-format on
}

void TestProtocol::writeFrames()
{
    QFETCH(quint16, reg);
    QFETCH(quint32, pattern);
    QFETCH(QByteArray, expected);
    QCOMPARE(modbus::writeRequest(reg, pattern).toHex(' '), expected.toHex(' '));
}

// Each refused row departs from the one good reply in a single respect, and where the fault is not
// the CRC itself the CRC is recomputed, so that the header check has to do the refusing.
void TestProtocol::numericReplies_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("pattern");
    const QByteArray good = modbus::withCrc(QByteArray::fromHex("01030441CA6666")); // 25.3
    QByteArray dataBitFlipped = good;
    // Byte 4 is the second data byte: CA becomes CB while the CRC stays that of CA.
    dataBitFlipped[4] = char(dataBitFlipped[4] ^ 0x01);
    QByteArray crcBitFlipped = good;
    // The good reply has 9 bytes: 3 of header, 4 of data, 2 of CRC. Byte 8 is therefore the last
    // CRC byte.
    crcBitFlipped[8] = char(crcBitFlipped[8] ^ 0x80);

    QTest::newRow("01 03 04 41 CA 66 66 crc") << good << true << 0x41CA6666u;
    QTest::newRow("data bit flipped") << dataBitFlipped << false << 0u;
    QTest::newRow("crc bit flipped") << crcBitFlipped << false << 0u;
    // Five bytes are the header and only two of the four data bytes it announces.
    QTest::newRow("cut after the header") << good.left(5) << false << 0u;
    QTest::newRow("nothing") << QByteArray() << false << 0u;
    // the same frame with a correct CRC but a foreign header
    QTest::newRow("slave 2") << modbus::withCrc(QByteArray::fromHex("02030441CA6666")) << false << 0u;
    QTest::newRow("function 4") << modbus::withCrc(QByteArray::fromHex("01040441CA6666")) << false << 0u;
    QTest::newRow("byte count 2") << modbus::withCrc(QByteArray::fromHex("01030241CA")) << false << 0u;
    QTest::newRow("exception 83 02") << modbus::withCrc(QByteArray::fromHex("018302")) << false << 0u;
    // The good frame is whole but starts one byte late; it must be refused, not searched for.
    QTest::newRow("leading 00") << QByteArray(1, '\0') + good << false << 0u;
    // The length must match exactly: nine good bytes followed by a tenth are refused too.
    QTest::newRow("trailing byte") << good + QByteArray(1, '\xFF') << false << 0u;
    // clang-format on
}

void TestProtocol::numericReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(quint32, pattern);
    const std::optional<quint32> got = modbus::numericReplyPattern(reply);
    // This comparison leaves the test when it fails, so the optional is dereferenced below only
    // when it holds a value.
    QCOMPARE(got.has_value(), accepted);
    if (accepted)
        QCOMPARE(*got, pattern);
}

void TestProtocol::modeReplies_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    // The mode travels as an int, so the table and the failure messages deal in plain numbers.
    QTest::addColumn<int>("mode");
    QTest::newRow("01 03 04 00 00 00 00 FA 33") << QByteArray::fromHex("01030400000000FA33") << int(modbus::Mode::Automatic);
    QTest::newRow("01 03 04 00 01 00 00 AB F3") << QByteArray::fromHex("01030400010000ABF3") << int(modbus::Mode::Manual);
    // The CRC of the row above with its last byte raised from F3 to F4: a readable pattern does
    // not count without a matching CRC.
    QTest::newRow("manual, last byte F4") << QByteArray::fromHex("01030400010000ABF4") << int(modbus::Mode::Unknown);
    // A well-formed reply whose pattern is neither of the two known ones gives Unknown and is not
    // taken for the nearest mode.
    QTest::newRow("other pattern, right CRC") << modbus::withCrc(QByteArray::fromHex("01030400020000")) << int(modbus::Mode::Unknown);
    QTest::newRow("exception 83 02") << modbus::withCrc(QByteArray::fromHex("018302")) << int(modbus::Mode::Unknown);
    QTest::newRow("nothing") << QByteArray() << int(modbus::Mode::Unknown);
    // clang-format on
}

void TestProtocol::modeReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, mode);
    QCOMPARE(int(modbus::modeFromReply(reply)), mode);
}

// All rows are judged as answers to a write to 0x8004, the register fixed in writeEchoes().
void TestProtocol::writeEchoes_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    // echo of a write to 0x8004: 01 10 80 04 00 02 crc
    QTest::newRow("01 10 80 04 00 02") << modbus::withCrc(QByteArray::fromHex("011080040002")) << true;
    QTest::newRow("echo of another register") << modbus::withCrc(QByteArray::fromHex("011080060002")) << false;
    QTest::newRow("echo with quantity 1") << modbus::withCrc(QByteArray::fromHex("011080040001")) << false;
    // The same six bytes as the accepted row with 00 00 for the CRC, so only the CRC can cause the
    // refusal.
    QTest::newRow("bad CRC") << QByteArray::fromHex("0110800400020000") << false;
    // An exception answers with the function code's top bit set: 0x10 becomes 0x90.
    QTest::newRow("exception 90 01") << modbus::withCrc(QByteArray::fromHex("019001")) << false;
    QTest::newRow("exception 90 06") << modbus::withCrc(QByteArray::fromHex("019006")) << false;
    QTest::newRow("nothing") << QByteArray() << false;
    // clang-format on
}

void TestProtocol::writeEchoes()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QCOMPARE(modbus::isWriteEcho(reply, 0x8004), accepted);
}

// Entry k is the bit pattern of float(k) divided by 65536: the high word is the integer part and
// the low word the fraction. For 257, 0x43808000 gives 0x4380 = 17280 and 0x8000 / 65536 = 0.5.
// Integers this small use few enough bits for a float to hold the quotient exactly.
void TestProtocol::tableHoldsIntegerPatterns()
{
    float table[floatcodec::tableSize];
    floatcodec::fillHighWordTable(table);
    for (int k = 0; k < floatcodec::tableSize; ++k)
        QCOMPARE(double(table[k]), std::bit_cast<quint32>(float(k)) / 65536.0);
    QCOMPARE(table[1], 16256.0f);
    QCOMPARE(table[257], 17280.5f);
    QCOMPARE(table[500], 17402.0f);
}

void TestProtocol::decode_data()
{
    // clang-format off
    QTest::addColumn<quint32>("pattern");
    QTest::addColumn<QString>("text");
    QTest::newRow("41CA6666") << 0x41CA6666u << "25.3";
    QTest::newRow("42C80000") << 0x42C80000u << "100";
    QTest::newRow("00000000") << 0x00000000u << "0";
    QTest::newRow("43808000") << 0x43808000u << "257";
    QTest::newRow("43FA0000") << 0x43FA0000u << "500";
    QTest::newRow("3F000000") << 0x3F000000u << "0.5";
    // The float is 1 + 84 / 2^23, about 1.0000100136; the text keeps six significant digits.
    QTest::newRow("3F800054") << 0x3F800054u << "1.00001";
    QTest::newRow("3E800000") << 0x3E800000u << "0.25";
    // Negative values and values above 500 are decoded as well, although the interpolation further
    // down is only compared from 0 to 500.
    QTest::newRow("C1480000") << 0xC1480000u << "-12.5";
    QTest::newRow("44960000") << 0x44960000u << "1200";
    QTest::newRow("414570A4") << 0x414570A4u << "12.34";
    // The expected text for infinities and NaN comes from Qt itself, so the row follows Qt's
    // spelling instead of fixing one.
    QTest::newRow("7F800000") << 0x7F800000u << QString::number(std::numeric_limits<double>::infinity(), 'g', 6);
    QTest::newRow("FF800000") << 0xFF800000u << QString::number(-std::numeric_limits<double>::infinity(), 'g', 6);
    QTest::newRow("7FC00000") << 0x7FC00000u << QString::number(std::numeric_limits<double>::quiet_NaN(), 'g', 6);
    // clang-format on
}

void TestProtocol::decode()
{
    QFETCH(quint32, pattern);
    QFETCH(QString, text);
    // The high word is passed first; the cast to quint16 keeps the low 16 bits for the second.
    QCOMPARE(floatcodec::valueText(
                     floatcodec::decodeFloatWords(quint16(pattern >> 16), quint16(pattern))),
             text);
}

// The older decoding interpolated between the table's integer patterns; it
// is exact for 0 and every value from 1 to 500, and the exact decoding must
// agree with it there.
static double tableInterpolation(const float *table, double h, double l)
{
    // Looks for the first entry above h; the value then lies at or beyond the entry before it.
    // Entry 0 is 0 and h is not negative, so the loop cannot break at i = 0. The value must lie
    // within the table, so that both entries used below exist.
    int i = 0;
    for (; i < floatcodec::tableSize; ++i) {
        // Only a zero low word can match here. For 257 the entry is 17280.5 while h is 17280, so
        // that value is left to the interpolation, which yields 256 + 32768 / 32768.
        if (l == 0 && table[i] == h)
            return i;
        if (table[i] > h)
            break;
    }
    // For 25.3, h = 16842 and l = 26214 fall between 16840 (25) and 16848 (26): (26214 + 2 *
    // 65536) / (8 * 65536) = 0.299999, which prints as 25.3. For 257.3 the ratio is about 1.29999
    // from 256, past the next entry, and still right because the spacing is the same there.
    return (i - 1) + (l + (h - table[i - 1]) * 65536) / ((table[i] - table[i - 1]) * 65536.0);
}

void TestProtocol::decodeAgreesWithTableInterpolation()
{
    float table[floatcodec::tableSize];
    floatcodec::fillHighWordTable(table);
    QList<quint32> patterns;
    for (int k = 0; k <= 500; ++k)
        patterns << std::bit_cast<quint32>(float(k));
    // Values with decimals, each lying between two table entries.
    patterns << 0x41CA6666u << 0x4380A666u << 0x43F9FD71u /* 499.99 */ << 0x414570A4u;
    for (const quint32 p : patterns) {
        const quint16 h = quint16(p >> 16), l = quint16(p);
        // Texts are compared, not doubles, so differences beyond the six digits shown do not
        // count.
        QCOMPARE(floatcodec::valueText(floatcodec::decodeFloatWords(h, l)),
                 floatcodec::valueText(tableInterpolation(table, h, l)));
    }
}

// The trace lists the fraction, the step from the integer to the next in the table, that step
// times 65536, the fraction's share of it, and the pattern. For 25.3: 0.3, 8, 524288, 157286, and
// 0x41C80000 + 157286 = 0x41CA6666.
void TestProtocol::encode_data()
{
    // clang-format off
    QTest::addColumn<double>("value");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<quint32>("pattern");
    QTest::newRow("25.3") << 25.3 << QStringList{"0.3", "8", "524288", "157286", "41ca6666"} << 0x41CA6666u;
    QTest::newRow("100") << 100.0 << QStringList{"0", "2", "131072", "0", "42c80000"} << 0x42C80000u;
    QTest::newRow("0") << 0.0 << QStringList{"0", "16256", "1.06535e+09", "0", "00000000"} << 0u;
    // The trace and the pattern part ways here: half the step would give 0x1FC00000, but the
    // pattern must be the true float 0x3F000000.
    QTest::newRow("0.5") << 0.5 << QStringList{"0.5", "16256", "1.06535e+09", "5.32677e+08", "3f000000"} << 0x3F000000u;
    QTest::newRow("257") << 257.0 << QStringList{"0", "0.5", "32768", "0", "43808000"} << 0x43808000u;
    QTest::newRow("257.3") << 257.3 << QStringList{"0.3", "0.5", "32768", "9830.4", "4380a666"} << 0x4380A666u;
    // At 500 the step is expected as 0, and with it the rest of the calculation; the pattern is
    // the table's own.
    QTest::newRow("500") << 500.0 << QStringList{"0", "0", "0", "0", "43fa0000"} << 0x43FA0000u;
    // The share is 356515.84 and must round up to 356516; cutting it off would end the pattern in
    // A3.
    QTest::newRow("12.34 nearest float") << 12.34 << QStringList{"0.34", "16", "1.04858e+06", "356516", "414570a4"} << 0x414570A4u;
    // clang-format on
}

void TestProtocol::encode()
{
    QFETCH(double, value);
    QFETCH(QStringList, trace);
    QFETCH(quint32, pattern);
    float table[floatcodec::tableSize];
    floatcodec::fillHighWordTable(table);
    const floatcodec::Encoding e = floatcodec::encodeFloatWords(table, value);
    QCOMPARE(e.pattern, pattern);
    const QStringList labels{
            "centiemes = ", "pas = ", "pas = ", "ecriture binaire de la valeur = ", "en hexa = "};
    // Checked before the loop, so that every index below exists in both lists.
    QCOMPARE(e.trace.size(), labels.size());
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(e.trace.at(i), labels.at(i) + trace.at(i));
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_core_protocol.moc"
