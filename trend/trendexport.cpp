/*
 * Turns the model's readings and markers between two times into text for export: a CSV table, a
 * file name, a title, rows of statistics and lines of events. The functions keep no state between
 * calls and leave the model as it was. Model times are seconds since the epoch held in doubles;
 * each function that writes one goes through localOf(), so that table, title and events agree on
 * local time. Both ends of a range are included everywhere.
 */
#include "trend/trendexport.h"

#include "acquisition/datafiles.h"

#include <algorithm>
#include <cmath>

namespace trendexport {

namespace {

QDateTime localOf(double time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(time * 1000)));
}

} // namespace

QString isoTime(double time)
{
    return datafiles::isoTime(localOf(time));
}

QByteArray csv(const trend::TrendModel &model, double from, double to,
               const QList<trend::Curve> &shown, const QLocale &locale)
{
    // A decimal comma would split a number in two if commas separated the fields as well, hence
    // the semicolon.
    const bool comma = locale.decimalPoint() == QStringLiteral(",");
    const QChar separator = comma ? u';' : u',';
    QString text;
    QStringList heading{QStringLiteral("Date et heure")};
    for (trend::Curve curve : shown)
        heading << QStringLiteral("%1 (%2)").arg(trend::curveName(curve), trend::curveUnit(curve));
    text += heading.join(separator) + QStringLiteral("\r\n");

    const QList<double> &times = model.times();
    // Indices first to last - 1 cover the times from `from` to `to`, both included; when `from` is
    // after `to`, the loop below does not run.
    const auto first = std::lower_bound(times.begin(), times.end(), from) - times.begin();
    const auto last = std::upper_bound(times.begin(), times.end(), to) - times.begin();
    for (qsizetype i = first; i < last; ++i) {
        QStringList fields{isoTime(times[i])};
        bool valued = false;
        for (trend::Curve curve : shown) {
            const double v = model.values(curve)[i];
            if (std::isnan(v)) {
                // The empty field holds the column's place, so that the values after it stay under
                // their own headings.
                fields << QString();
                continue;
            }
            valued = true;
            // QString::number() writes a dot whatever the locale, so the mark is swapped
            // afterwards. Six significant digits are kept: 1234.567 becomes 1234.57, then 1234,57
            // under a French locale.
            QString number = QString::number(v, 'g', 6);
            if (comma)
                number.replace(u'.', u',');
            fields << number;
        }
        // A break between two starts, or a reading with nothing of these curves.
        if (valued)
            text += fields.join(separator) + QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// Hyphens stand between hours, minutes and seconds because Windows refuses colons in file names.
// `suffix` comes without its dot.
QString defaultFileName(const QDateTime &now, const QString &suffix)
{
    return QStringLiteral("courbes_") + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
            + QLatin1Char('.') + suffix;
}

QString title(const QString &instrument, const QString &logName, double from, double to)
{
    QStringList parts;
    if (!instrument.isEmpty())
        parts << instrument;
    if (!logName.isEmpty())
        parts << logName;
    parts << QStringLiteral("du %1 au %2")
                     .arg(localOf(from).toString(datafiles::lineStampPattern),
                          localOf(to).toString(datafiles::lineStampPattern));
    return parts.join(QStringLiteral(" — "));
}

QList<QStringList> statisticsRows(const trend::TrendModel &model, double from, double to,
                                  const QList<trend::Curve> &shown, const QLocale &locale)
{
    const auto number = [&](double value, const QString &unit) {
        QString text = locale.toString(value, 'f', 2);
        // 80.00 reads as 80, 80.50 as 80.5.
        const QString mark = locale.decimalPoint();
        // Zeros are cut only behind a decimal mark; without this test a text such as 100 would
        // shrink to 1.
        if (text.contains(mark)) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(mark))
                text.chop(mark.size());
        }
        return text + QLatin1Char(' ') + unit;
    };
    QList<QStringList> rows{{QStringLiteral("Courbe"), QStringLiteral("Minimum"),
                             QStringLiteral("Maximum"), QStringLiteral("Moyenne"),
                             QStringLiteral("Mesures")}};
    for (trend::Curve curve : shown) {
        const QString unit = trend::curveUnit(curve);
        const std::optional<trend::Statistics> stats = model.statistics(curve, from, to);
        if (!stats) {
            // The empty cells keep this row at five, as wide as the heading.
            rows.append({trend::curveName(curve), QStringLiteral("aucune mesure sur la vue"),
                         QString(), QString(), QStringLiteral("0")});
            continue;
        }
        rows.append({trend::curveName(curve), number(stats->minimum, unit),
                     number(stats->maximum, unit), number(stats->mean, unit),
                     locale.toString(stats->count)});
    }
    return rows;
}

QStringList eventLines(const trend::TrendModel &model, double from, double to)
{
    // Pointers into the model's own list spare copying the texts; they hold as long as the model
    // is not changed, which nothing does here.
    QList<const trend::Marker *> inRange;
    for (const trend::Marker &marker : model.markers()) {
        if (marker.time >= from && marker.time <= to)
            inRange << &marker;
    }
    // The model keeps markers in the order they were added, which need not be that of their times.
    // The stable sort leaves markers of the same instant in that order.
    std::stable_sort(inRange.begin(), inRange.end(),
                     [](const auto *a, const auto *b) { return a->time < b->time; });
    QStringList lines;
    for (const trend::Marker *marker : std::as_const(inRange))
        lines << localOf(marker->time).toString(datafiles::lineStampPattern) + QStringLiteral("  ")
                        + (marker->detail.isEmpty() ? marker->text() : marker->detail);
    return lines;
}

} // namespace trendexport
