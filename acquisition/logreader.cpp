#include "acquisition/logreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

namespace logreader {

namespace {

// Local wall-clock time to an instant, with the zone's offset looked up
// once per hour of the log: QDateTime's own local-time conversion costs a
// few microseconds a call, which a log of 10^5 lines would feel. Zones
// change their offset on the hour.
class LocalClock
{
public:
    QDateTime at(const QDate &date, const QTime &time)
    {
        const qint64 hour = date.toJulianDay() * 24 + time.hour();
        if (hour != m_hour) {
            const QDateTime exact(date, time);
            if (!exact.isValid())
                return exact;
            m_hour = hour;
            m_offset = exact.offsetFromUtc();
            return exact;
        }
        const qint64 local
                = (date.toJulianDay() - epochDay) * 86400 + time.msecsSinceStartOfDay() / 1000;
        return QDateTime::fromSecsSinceEpoch(local - m_offset, Qt::OffsetFromUTC, m_offset);
    }

private:
    static constexpr qint64 epochDay = 2440588; // 1970-01-01
    qint64 m_hour = -1;
    int m_offset = 0;
};

// Parses a stamp written with a numeric-only pattern such as
// datafiles::lineStampPattern, which QDateTime::fromString does far slower.
bool parseStamp(QStringView text, QStringView pattern, LocalClock &clock, QDateTime *out)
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
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return false;
    *out = clock.at(date, time);
    return out->isValid();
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
    if (!ok || !std::isfinite(number))
        return false;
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

QString quoted(const QString &text)
{
    return QStringLiteral("« %1 »").arg(text.trimmed());
}

} // namespace

qsizetype Log::readingCount() const
{
    qsizetype count = 0;
    for (const Run &run : runs)
        count += run.readings.size();
    return count;
}

QString decodeLogText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder system(QStringConverter::System, QStringConverter::Flag::Stateless);
    text = system(bytes);
    if (!system.hasError() && !text.contains(QChar::ReplacementCharacter))
        return text;
    return QString::fromLatin1(bytes);
}

namespace {

bool parseDataLine(QStringView line, LocalClock &clock, LoggedReading *out)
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
    if (!parseStamp(fields[0], datafiles::lineStampPattern, clock, &reading.when))
        return false;
    bool ok = false;
    reading.elapsedSeconds = fields[1].toLongLong(&ok);
    if (!ok)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        if (!parseValue(fields[i + 2], &valueOf(reading.reading, readOrder[i])))
            return false;
    }
    if (!parseMode(fields[7], &reading.reading.mode))
        return false;
    *out = reading;
    return true;
}

} // namespace

bool parseDataLine(QStringView line, LoggedReading *out)
{
    LocalClock clock;
    return parseDataLine(line, clock, out);
}

bool parseLog(const QByteArray &bytes, Log *log, QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };

    const QString text = decodeLogText(bytes);
    QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    // The file's own last terminator leaves an empty piece behind.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QStringView &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    qsizetype firstLine = 0;
    while (firstLine < lines.size() && lines[firstLine].trimmed().isEmpty())
        ++firstLine;
    if (firstLine == lines.size())
        return fail(QStringLiteral("Le fichier est vide : il ne contient aucun enregistrement."));

    const QString &prefix = datafiles::startLinePrefix;
    const QString headings = datafiles::headingsLine();
    const auto &labels = datafiles::startBlockLabels();

    Log result;
    LocalClock clock;
    qsizetype i = firstLine;
    while (i < lines.size()) {
        QStringView line = lines[i];
        if (line.isEmpty()) {
            ++i;
            continue;
        }
        // A line torn by a crash runs into the start block the next start
        // appended: the start line begins after the torn part.
        const qsizetype startAt = line.indexOf(prefix);
        if (startAt < 0) {
            if (result.runs.isEmpty())
                return fail(
                        notALog(int(i + 1),
                                QStringLiteral("%1 au lieu de « %2… »")
                                        .arg(quoted(line.left(60).toString()), prefix.trimmed())));
            LoggedReading reading;
            if (parseDataLine(line, clock, &reading))
                result.runs.last().readings.append(reading);
            else
                ++result.skippedLines;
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
        run.start = QDateTime::fromString(stamp.toString(), datafiles::shownStampPattern);
        if (!run.start.isValid())
            return fail(notALog(
                    int(i + 1),
                    QStringLiteral("date de départ illisible %1").arg(quoted(stamp.toString()))));
        const qsizetype blockLine = i;
        ++i;
        bool complete = true;
        for (size_t k = 0; k < labels.size(); ++k, ++i) {
            if (i == lines.size()) {
                complete = false;
                break;
            }
            if (!lines[i].startsWith(labels[k]))
                return fail(
                        notALog(int(i + 1), QStringLiteral("%1 attendu").arg(quoted(labels[k]))));
            run.startTexts[k] = lines[i].sliced(labels[k].size()).toString();
        }
        while (complete && i < lines.size() && lines[i].isEmpty())
            ++i;
        if (complete && i == lines.size())
            complete = false;
        if (!complete) {
            // A start block cut short at the end of the file holds no
            // reading; only a later one can be torn like that.
            if (result.runs.isEmpty())
                return fail(notALog(int(i), QStringLiteral("le bloc de départ est incomplet")));
            result.skippedLines += int(i - blockLine);
            break;
        }
        if (lines[i] != headings)
            return fail(notALog(int(i + 1), QStringLiteral("les intitulés des colonnes manquent")));
        ++i;
        result.runs.append(run);
    }
    *log = result;
    return true;
}

bool readLog(const QString &path, Log *log, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Impossible d'ouvrir le fichier « %1 » : %2.")
                             .arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    return parseLog(file.readAll(), log, error);
}

} // namespace logreader
