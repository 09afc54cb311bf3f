#include "acquisition/logreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace logreader {

namespace {

// Local wall-clock time to an instant, with the zone's offset looked up
// once per hour of the log: QDateTime's own local-time conversion costs a
// few microseconds a call, which a log of 10^5 lines would feel. Zones
// change their offset on the hour.
class LocalClock
{
public:
    // The instant in seconds since the epoch; none when the wall time does
    // not exist in the zone.
    std::optional<qint64> at(const QDate &date, const QTime &time)
    {
        const qint64 hour = date.toJulianDay() * 24 + time.hour();
        if (hour != m_hour) {
            const QDateTime exact(date, time);
            if (!exact.isValid())
                return std::nullopt;
            m_hour = hour;
            m_offset = exact.offsetFromUtc();
            return exact.toSecsSinceEpoch();
        }
        return wallSeconds(date, time) - m_offset;
    }

    // The same, where the wall time is read twice when the clocks go back:
    // the instant the elapsed seconds point to (expected, seconds since the
    // epoch) tells which of the two it is.
    std::optional<qint64> at(const QDate &date, const QTime &time, qint64 expected)
    {
        const qint64 wall = wallSeconds(date, time);
        const int offset = offsetAt(expected);
        const qint64 instant = wall - offset;
        // Consistent when that offset is the zone's at the instant it gives.
        if (offsetAt(instant) == offset && std::abs(instant - expected) <= maxDrift)
            return instant;
        return at(date, time);
    }

private:
    static constexpr qint64 epochDay = 2440588; // 1970-01-01
    // Elapsed seconds are whole seconds from the start's stamp; a few more
    // allow for a clock the system set while the acquisition ran.
    static constexpr qint64 maxDrift = 120;
    // Zones change their offset on the quarter hour at the finest.
    static constexpr qint64 offsetBucket = 900;

    static qint64 wallSeconds(const QDate &date, const QTime &time)
    {
        return (date.toJulianDay() - epochDay) * 86400 + time.msecsSinceStartOfDay() / 1000;
    }
    int offsetAt(qint64 instant)
    {
        const qint64 bucket = instant >= 0 ? instant / offsetBucket
                                           : (instant - offsetBucket + 1) / offsetBucket;
        if (bucket != m_bucket) {
            m_bucket = bucket;
            m_bucketOffset = QDateTime::fromSecsSinceEpoch(bucket * offsetBucket).offsetFromUtc();
        }
        return m_bucketOffset;
    }

    qint64 m_hour = -1;
    int m_offset = 0;
    qint64 m_bucket = std::numeric_limits<qint64>::min();
    int m_bucketOffset = 0;
};

// Parses a stamp written with a numeric-only pattern such as
// datafiles::lineStampPattern, which QDateTime::fromString does far slower.
bool parseStampFields(QStringView text, QStringView pattern, QDate *date, QTime *time)
{
    if (text.size() != pattern.size())
        return false;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar p = pattern[i];
        int *field = nullptr;
        switch (p.unicode()) {
        case 'd':
            field = &day;
            break;
        case 'M':
            field = &month;
            break;
        case 'y':
            field = &year;
            break;
        case 'H':
            field = &hour;
            break;
        case 'm':
            field = &minute;
            break;
        case 's':
            field = &second;
            break;
        default:
            if (text[i] != p)
                return false;
            continue;
        }
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        *field = *field * 10 + (c - u'0');
    }
    *date = QDate(year, month, day);
    *time = QTime(hour, minute, second);
    return date->isValid() && time->isValid();
}

bool parseValue(QStringView text, Value *out)
{
    if (text == valuetext::error) {
        *out = Value::error();
        return true;
    }
    if (text == valuetext::noPort) {
        *out = Value::noPort();
        return true;
    }
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        return false;
    // nan, inf and -inf, as a sensor break is shown and logged: a gap in
    // this value alone, the line's other values kept.
    *out = Value::valid(number);
    return true;
}

bool parseMode(QStringView text, ModeValue *out)
{
    if (text == valuetext::automatic)
        *out = ModeValue::valid(OperatingMode::Automatic);
    else if (text == valuetext::manual)
        *out = ModeValue::valid(OperatingMode::Manual);
    else if (text == valuetext::error)
        *out = ModeValue::error();
    else if (text == valuetext::noPort)
        *out = ModeValue::noPort();
    else
        return false;
    return true;
}

QString notALog(int lineNumber, const QString &why)
{
    return QStringLiteral("Ce fichier n'est pas un enregistrement d'acquisition : "
                          "ligne %1, %2.")
            .arg(lineNumber)
            .arg(why);
}

// Every quote of the file in a message is cut: a line may be the whole file.
QString quoted(QStringView text)
{
    constexpr qsizetype longest = 60;
    text = text.trimmed();
    if (text.size() <= longest)
        return QStringLiteral("« %1 »").arg(text);
    return QStringLiteral("« %1… »").arg(text.first(longest));
}

} // namespace

qsizetype Log::readingCount() const
{
    qsizetype count = 0;
    for (const Run &run : runs)
        count += run.readings.size();
    return count;
}

namespace {

QString decodeLegacy(QByteArrayView bytes)
{
    QStringDecoder system(QStringConverter::System, QStringConverter::Flag::Stateless);
    QString text = system(bytes);
    if (!system.hasError() && !text.contains(QChar::ReplacementCharacter))
        return text;
    return QString::fromLatin1(bytes);
}

} // namespace

QString decodeLogLine(QByteArrayView bytes)
{
    bool ascii = true;
    for (const char c : bytes) {
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return decodeLegacy(bytes);
}

QString decodeLogText(const QByteArray &bytes)
{
    QString text;
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', begin);
        end = end < 0 ? bytes.size() : end + 1;
        text += decodeLogLine(QByteArrayView(bytes).sliced(begin, end - begin));
        begin = end;
    }
    return text;
}

namespace {

// The log's lines in order, from a file read a block at a time or from
// bytes in memory: neither the whole text nor a list of every line is ever
// held. A line is decoded only when its text is asked for; a data line is
// parsed from its bytes.
class LineSource
{
public:
    explicit LineSource(QFile *device) : m_device(device) { }
    explicit LineSource(const QByteArray &bytes) : m_buffer(bytes), m_eof(true) { }

    // Whether line index exists; reading moves forward only.
    bool has(qsizetype index)
    {
        while (m_index < index) {
            if (!advance())
                return false;
        }
        return m_index == index && m_valid;
    }
    // The line's bytes, its terminator left out; valid until the next has().
    QByteArrayView bytes() const { return m_bytes; }
    const QString &line()
    {
        if (!m_decoded) {
            m_line = decodeLogLine(m_bytes);
            m_decoded = true;
        }
        return m_line;
    }
    qint64 consumed() const { return m_consumed; }
    bool failed() const { return m_failed; }

private:
    bool advance()
    {
        m_valid = false;
        m_decoded = false;
        for (;;) {
            const char *begin = m_buffer.constData() + m_pos;
            const auto *found = static_cast<const char *>(
                    std::memchr(begin, '\n', size_t(m_buffer.size() - m_pos)));
            const qsizetype end = found ? found - m_buffer.constData() : -1;
            if (end >= 0 || m_eof) {
                qsizetype stop = end >= 0 ? end : m_buffer.size();
                if (end < 0 && stop == m_pos)
                    return false; // the last terminator's empty piece
                const qsizetype next = end >= 0 ? end + 1 : stop;
                if (stop > m_pos && m_buffer[stop - 1] == '\r')
                    --stop;
                m_bytes = QByteArrayView(m_buffer).sliced(m_pos, stop - m_pos);
                m_consumed += next - m_pos;
                m_pos = next;
                ++m_index;
                m_valid = true;
                return true;
            }
            if (!fill())
                return false;
        }
    }
    bool fill()
    {
        constexpr qint64 block = 1 << 20;
        m_buffer.remove(0, m_pos);
        m_pos = 0;
        // Read straight into the buffer's end: no block copied twice.
        const qsizetype kept = m_buffer.size();
        m_buffer.resize(kept + block);
        const qint64 got = m_device->read(m_buffer.data() + kept, block);
        m_buffer.resize(kept + std::max<qint64>(got, 0));
        if (got <= 0) {
            m_failed = got < 0 || m_device->error() != QFileDevice::NoError;
            m_eof = true;
            return !m_buffer.isEmpty();
        }
        return true;
    }

    QFile *m_device = nullptr;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_failed = false;
    qsizetype m_index = -1;
    bool m_valid = false;
    QByteArrayView m_bytes;
    bool m_decoded = false;
    QString m_line;
    qint64 m_consumed = 0;
};

// The common data line, parsed from its bytes: ASCII, eight fields, the
// stamp's digits in place, plain decimals. Anything else (spaces, signs,
// exponents, "nan", another encoding) is left to the text parser, so that
// what a line means does not depend on which parser read it.
namespace fast {

bool digits(const char *p, int count, int *out)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned d = unsigned(uchar(p[i])) - '0';
        if (d > 9)
            return false;
        value = value * 10 + int(d);
    }
    *out = value;
    return true;
}

// "dd/MM/yyyy HH:mm:ss", as datafiles::lineStampPattern writes it.
bool stamp(QByteArrayView text, QDate *date, QTime *time)
{
    if (text.size() != 19)
        return false;
    const char *p = text.data();
    if (p[2] != '/' || p[5] != '/' || p[10] != ' ' || p[13] != ':' || p[16] != ':')
        return false;
    int day, month, year, hour, minute, second;
    if (!digits(p, 2, &day) || !digits(p + 3, 2, &month) || !digits(p + 6, 4, &year)
        || !digits(p + 11, 2, &hour) || !digits(p + 14, 2, &minute) || !digits(p + 17, 2, &second))
        return false;
    *date = QDate(year, month, day);
    *time = QTime(hour, minute, second);
    return date->isValid() && time->isValid();
}

bool integer(QByteArrayView text, qint64 *out)
{
    // Up to 18 digits never overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (const char c : text) {
        const unsigned d = unsigned(uchar(c)) - '0';
        if (d > 9)
            return false;
        value = value * 10 + qint64(d);
    }
    *out = value;
    return true;
}

bool number(QByteArrayView text, double *out)
{
    // [-]digits[.digits]: what QString::number(…, 'g', 6) writes in a log.
    qsizetype i = text.startsWith('-') ? 1 : 0;
    qsizetype before = 0, after = 0;
    while (i < text.size() && unsigned(uchar(text[i])) - '0' <= 9) {
        ++i;
        ++before;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && unsigned(uchar(text[i])) - '0' <= 9) {
            ++i;
            ++after;
        }
        if (after == 0)
            return false;
    }
    if (i != text.size() || before == 0 || before + after > 30)
        return false;
    // Correctly rounded, as QString::toDouble is.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return error == std::errc() && end == text.data() + text.size();
}

bool value(QByteArrayView text, Value *out)
{
    if (text == "Error") {
        *out = Value::error();
        return true;
    }
    if (text == "-1") {
        *out = Value::noPort();
        return true;
    }
    double n = 0;
    if (!number(text, &n))
        return false;
    *out = Value::valid(n);
    return true;
}

bool mode(QByteArrayView text, ModeValue *out)
{
    if (text == "Automatique")
        *out = ModeValue::valid(OperatingMode::Automatic);
    else if (text == "Manuel")
        *out = ModeValue::valid(OperatingMode::Manual);
    else if (text == "Error")
        *out = ModeValue::error();
    else if (text == "-1")
        *out = ModeValue::noPort();
    else
        return false;
    return true;
}

// False when the line is not one this parser takes, whether or not it is
// a good line.
bool dataLine(QByteArrayView line, LocalClock &clock, qint64 runStart, LoggedReading *out)
{
    std::array<QByteArrayView, 8> fields;
    size_t count = 0;
    qsizetype begin = 0;
    const char *p = line.data();
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size()) {
            const char c = p[i];
            if (uchar(c) >= 0x80)
                return false;
            if (c != '\t')
                continue;
        }
        if (count == fields.size())
            return false;
        fields[count++] = line.sliced(begin, i - begin);
        begin = i + 1;
    }
    if (count != fields.size())
        return false;
    QDate date;
    QTime time;
    if (!stamp(fields[0], &date, &time) || !integer(fields[1], &out->elapsedSeconds))
        return false;
    for (size_t i = 0; i < 5; ++i) {
        if (!value(fields[i + 2], &valueOf(out->reading, readOrder[i])))
            return false;
    }
    if (!mode(fields[7], &out->reading.mode))
        return false;
    const std::optional<qint64> when = clock.at(date, time, runStart + out->elapsedSeconds);
    if (!when)
        return false;
    out->when = QDateTime::fromSecsSinceEpoch(*when, Qt::UTC);
    return true;
}

} // namespace fast

// runStart: the run's start in seconds since the epoch, when known.
bool parseDataLine(QStringView line, LocalClock &clock, const qint64 *runStart, LoggedReading *out)
{
    std::array<QStringView, 8> fields;
    qsizetype count = 0;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != datafiles::fieldSeparator)
            continue;
        if (count == qsizetype(fields.size()))
            return false;
        fields[size_t(count++)] = line.sliced(begin, i - begin);
        begin = i + 1;
    }
    if (count != qsizetype(fields.size()))
        return false;

    LoggedReading reading;
    QDate date;
    QTime time;
    if (!parseStampFields(fields[0], datafiles::lineStampPattern, &date, &time))
        return false;
    bool ok = false;
    reading.elapsedSeconds = fields[1].toLongLong(&ok);
    if (!ok)
        return false;
    const std::optional<qint64> when = runStart
            ? clock.at(date, time, *runStart + reading.elapsedSeconds)
            : clock.at(date, time);
    if (!when)
        return false;
    reading.when = QDateTime::fromSecsSinceEpoch(*when, Qt::UTC);
    for (size_t i = 0; i < 5; ++i) {
        if (!parseValue(fields[i + 2], &valueOf(reading.reading, readOrder[i])))
            return false;
    }
    if (!parseMode(fields[7], &reading.reading.mode))
        return false;
    *out = reading;
    return true;
}

bool parseLines(LineSource &lines, qint64 totalBytes, const Progress &progress, Log *log,
                QString *error, const Sink *sink = nullptr)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };

    qsizetype firstLine = 0;
    while (lines.has(firstLine) && lines.line().trimmed().isEmpty())
        ++firstLine;
    if (!lines.has(firstLine))
        return fail(lines.failed()
                            ? QStringLiteral("Le fichier ne peut pas être lu jusqu'au bout.")
                            : QStringLiteral(
                                    "Le fichier est vide : il ne contient aucun enregistrement."));

    const QString &prefix = datafiles::startLinePrefix;
    const QString headings = datafiles::headingsLine();
    const auto &labels = datafiles::startBlockLabels();

    Log result;
    LocalClock clock;
    qint64 runStart = 0;
    qsizetype i = firstLine;
    while (lines.has(i)) {
        if (progress && i % 16384 == 0 && !progress(lines.consumed(), totalBytes))
            return fail(QStringLiteral("Ouverture annulée."));
        if (lines.bytes().isEmpty()) {
            ++i;
            continue;
        }
        if (!result.runs.isEmpty()) {
            LoggedReading reading;
            if (fast::dataLine(lines.bytes(), clock, runStart, &reading)) {
                if (sink)
                    sink->reading(reading);
                else
                    result.runs.last().readings.append(reading);
                ++i;
                continue;
            }
        }
        QString current = lines.line();
        QStringView line = current;
        // A line torn by a crash runs into the start block the next start
        // appended: the start line begins after the torn part.
        const qsizetype startAt = line.indexOf(prefix);
        if (startAt < 0) {
            if (result.runs.isEmpty())
                return fail(notALog(int(i + 1),
                                    QStringLiteral("%1 au lieu de « %2… »")
                                            .arg(quoted(line), prefix.trimmed())));
            LoggedReading reading;
            if (!parseDataLine(line, clock, &runStart, &reading))
                ++result.skippedLines;
            else if (sink)
                sink->reading(reading);
            else
                result.runs.last().readings.append(reading);
            ++i;
            continue;
        }
        if (startAt > 0) {
            if (result.runs.isEmpty())
                return fail(
                        notALog(int(i + 1),
                                QStringLiteral("texte inattendu avant %1").arg(quoted(prefix))));
            ++result.skippedLines;
            line = line.sliced(startAt);
        }

        Run run;
        const QStringView stamp = line.sliced(prefix.size());
        QDate startDate;
        QTime startTime;
        if (parseStampFields(stamp, datafiles::shownStampPattern, &startDate, &startTime))
            run.start = QDateTime(startDate, startTime);
        if (!run.start.isValid())
            return fail(notALog(int(i + 1),
                                QStringLiteral("date de départ illisible %1").arg(quoted(stamp))));
        const qsizetype blockLine = i;
        ++i;
        bool complete = true;
        for (size_t k = 0; k < labels.size(); ++k, ++i) {
            if (!lines.has(i)) {
                complete = false;
                break;
            }
            if (!lines.line().startsWith(labels[k]))
                return fail(
                        notALog(int(i + 1), QStringLiteral("%1 attendu").arg(quoted(labels[k]))));
            run.startTexts[k] = lines.line().sliced(labels[k].size());
        }
        while (complete && lines.has(i) && lines.line().isEmpty())
            ++i;
        if (complete && !lines.has(i))
            complete = false;
        if (!complete) {
            // A start block cut short at the end of the file holds no
            // reading; only a later one can be torn like that.
            if (result.runs.isEmpty())
                return fail(notALog(int(i), QStringLiteral("le bloc de départ est incomplet")));
            result.skippedLines += int(i - blockLine);
            break;
        }
        if (lines.line() != headings)
            return fail(notALog(int(i + 1), QStringLiteral("les intitulés des colonnes manquent")));
        ++i;
        // Converted once: a local time's conversion costs microseconds.
        runStart = run.start.toSecsSinceEpoch();
        if (sink)
            sink->run(run.start);
        result.runs.append(run);
    }
    if (lines.failed())
        return fail(QStringLiteral("Le fichier ne peut pas être lu jusqu'au bout."));
    if (progress)
        progress(totalBytes, totalBytes);
    *log = std::move(result);
    return true;
}

} // namespace

bool parseDataLine(QStringView line, LoggedReading *out)
{
    LocalClock clock;
    return parseDataLine(line, clock, nullptr, out);
}

bool parseLog(const QByteArray &bytes, Log *log, QString *error)
{
    LineSource lines(bytes);
    return parseLines(lines, bytes.size(), {}, log, error);
}

namespace {

bool readFile(const QString &path, const Sink *sink, Log *log, QString *error,
              const Progress &progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Impossible d'ouvrir le fichier « %1 » : %2.")
                             .arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    LineSource lines(&file);
    return parseLines(lines, file.size(), progress, log, error, sink);
}

} // namespace

bool readLog(const QString &path, Log *log, QString *error, const Progress &progress)
{
    return readFile(path, nullptr, log, error, progress);
}

bool readLog(const QString &path, const Sink &sink, Log *log, QString *error,
             const Progress &progress)
{
    return readFile(path, &sink, log, error, progress);
}

} // namespace logreader
