/*
 * Checks invariants of the reply parsers, the float encoder and the settings reader on arbitrary
 * bytes, aborting at the first that fails. fuzzReply gives one buffer to each reply parser in
 * turn, then reads the raw input's first eight bytes as a double for an encode and decode round
 * trip. fuzzSettings goes through a real file, since the reader takes a path.
 */
#include "fuzz/fuzztargets.h"

#include "settings/settingsfile.h"
#include "link/floatcodec.h"
#include "link/modbus.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Calls abort itself rather than use assert, so the checks also run in builds with NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

const float *table()
{
    static float t[floatcodec::tableSize];
    // The comma expression fills t on the first call only; later inputs reuse it.
    static const bool filled = (floatcodec::fillHighWordTable(t), true);
    (void)filled;
    return t;
}

} // namespace

// Any bytes as the reply to a read of a number, a read of the mode and a
// write; the first eight bytes also serve as a value for the encoder.
void fuzzReply(const uint8_t *data, size_t size)
{
    // The exchange never hands over more than 200 bytes.
    const QByteArray reply(reinterpret_cast<const char *>(data),
                           qsizetype(std::min<size_t>(size, 200)));

    if (const std::optional<quint32> pattern = modbus::numericReplyPattern(reply)) {
        require(reply.size() == modbus::readReplyLength && modbus::hasValidCrc(reply));
        const QString text = floatcodec::valueText(
                floatcodec::decodeFloatWords(quint16(*pattern >> 16), quint16(*pattern)));
        require(!text.isEmpty());
    }
    const modbus::Mode mode = modbus::modeFromReply(reply);
    require(mode == modbus::Mode::Unknown || modbus::hasValidCrc(reply.left(9)));
    for (const quint16 reg : {quint16(0x8004), quint16(0x8006), quint16(0x8222)}) {
        if (modbus::isWriteEcho(reply, reg))
            require(reply.size() == modbus::writeReplyLength);
    }

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        const floatcodec::Encoding e = floatcodec::encodeFloatWords(table(), value);
        require(e.trace.size() == 5);
        if (std::isfinite(value) && value >= 0.0 && value <= 500.0) {
            const double back
                    = floatcodec::decodeFloatWords(quint16(e.pattern >> 16), quint16(e.pattern));
            // The pattern holds a float, so the result is compared with the value narrowed to one:
            // 0.1 must come back as 0.1f.
            require(back == double(float(value)));
        }
    }
}

// Any bytes as the content of a settings file.
void fuzzSettings(const uint8_t *data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/kolvane-fuzz-settings.ini");
    {
        // Leaving this block closes the file and so flushes it before readFirstLine opens it.
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const std::optional<QString> line = settingsfile::readFirstLine(path);
    require(line.has_value());
    require(!line->contains(QLatin1Char('\n')));
    require(settingsfile::measurementDelayFromText(*line) >= 5);
    // toInt gives 0 for text that is no number, so a line "abc" tests the delay for "0" here.
    require(settingsfile::measurementDelayFromText(QString::number(line->toInt())) >= 5);
}
