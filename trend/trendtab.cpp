/*
 * Shows one of two models on a single chart: the live one, which keeps filling whatever is on
 * screen, or a loaded log. m_showingLog decides which, and shown() passes that choice on to the
 * view, statistics, readout and export code, so the flag has to change before any of them runs.
 * While m_following is set, each live reading moves the time range through applyFollow(); a zoom
 * or drag by the user clears it until follow() is called again. Changes of range or data only
 * start a short timer, and the statistics are worked out when it fires. updateControls() brings
 * the buttons and title in line with the fields and is called after they change.
 */
#include "trend/trendtab.h"

#include "acquisition/datafiles.h"
#include "acquisition/logreader.h"
#include "trend/logfiledialog.h"
#include "trend/logloader.h"
#include "trend/trendchart.h"
#include "trend/trendexport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace trend;

namespace {

// Stands in the readout label whenever the cursor gives no time.
const QString hint = QStringLiteral(
        "Molette : zoom · glisser : déplacer · Ctrl + glisser ou clic droit glissé : zoom sur "
        "la sélection · double-clic : vue initiale · clic sur la légende : masquer ou montrer");

// The newest reading sits a little inside the right edge.
constexpr double followMargin = 0.02;
// A young run fills the chart, but never less than this many seconds.
constexpr double shortestView = 60;

const QString instrument = QStringLiteral("Eurotherm 2704");

// "45 s", "12 min", "3 h 20 min", "2 j 4 h".
QString durationText(double seconds)
{
    // Rounds once to whole seconds, then cuts: a unit gives way to the next at 120 s, 120 min and
    // 48 h, and what is left below the second unit is dropped. 12000 s is 200 min, so "3 h 20
    // min"; 7259 s is 120 min, so "2 h".
    const qint64 s = qint64(std::llround(std::max(0.0, seconds)));
    if (s < 120)
        return QStringLiteral("%1 s").arg(s);
    const qint64 minutes = s / 60;
    if (minutes < 120)
        return QStringLiteral("%1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 48)
        return minutes % 60 ? QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60)
                            : QStringLiteral("%1 h").arg(hours);
    return hours % 24 ? QStringLiteral("%1 j %2 h").arg(hours / 24).arg(hours % 24)
                      : QStringLiteral("%1 j").arg(hours / 24);
}

QString numberText(double value)
{
    // Two decimals are always written, so the pattern, tied to the end, takes zeros after the
    // separator only: 12.50 gives 12.5 and 100.00 gives 100, not 1.
    return QLocale().toString(value, 'f', 2).remove(QRegularExpression(QStringLiteral("[.,]?0+$")));
}

} // namespace

TrendTab::TrendTab(QWidget *parent) : QWidget(parent)
{
    m_span = new QComboBox;
    // The entries follow spanSeconds index by index; a change to one list needs the same change in
    // the other.
    m_span->addItems({QStringLiteral("10 min"), QStringLiteral("1 h"), QStringLiteral("8 h"),
                      QStringLiteral("24 h"), QStringLiteral("Tout")});
    m_span->setCurrentIndex(1);
    m_follow = new QPushButton(QStringLiteral("Suivre"));
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    m_open = new QPushButton(QStringLiteral("Ouvrir un enregistrement…"));
    m_backToLive = new QPushButton(QStringLiteral("Revenir au direct"));
    m_export = new QPushButton(QStringLiteral("Exporter…"));

    auto controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Durée affichée :")));
    controls->addWidget(m_span);
    controls->addWidget(m_follow);
    controls->addStretch();
    controls->addWidget(m_open);
    controls->addWidget(m_backToLive);
    controls->addWidget(m_export);

    m_title = new QLabel;
    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("label_notice"));
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_chart = new TrendChart;
    m_chart->setMinimumSize(400, 250);
    m_readout = new QLabel(hint);
    m_readout->setWordWrap(true);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statistics = new QLabel;
    m_statistics->setObjectName(QStringLiteral("label_statistics"));
    m_statistics->setWordWrap(true);
    m_statistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statisticsTimer = new QTimer(this);
    // Single shot: each start gives one refresh, and updateStatistics() starts it again for the
    // next change.
    m_statisticsTimer->setSingleShot(true);
    m_statisticsTimer->setInterval(100);
    connect(m_statisticsTimer, &QTimer::timeout, this, &TrendTab::refreshStatistics);
    QFont plain = m_statistics->font();
    plain.setBold(false);
    m_statistics->setFont(plain);

    auto heading = new QHBoxLayout;
    heading->addWidget(m_title, 1);
    heading->addWidget(m_notice);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(heading);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_statistics);
    layout->addWidget(m_readout);

    // activated comes from the user's choice only, so the setCurrentIndex() calls in this class
    // don't lead back into setSpanIndex().
    connect(m_span, &QComboBox::activated, this, &TrendTab::setSpanIndex);
    // clicked, unlike toggled, stays silent on setChecked(), so updateControls() can set the
    // button without starting or stopping the following.
    connect(m_follow, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            follow();
        else
            stopFollowing();
    });
    connect(m_open, &QPushButton::clicked, this, &TrendTab::askOpenLog);
    connect(m_backToLive, &QPushButton::clicked, this, &TrendTab::showLive);
    connect(m_export, &QPushButton::clicked, this, &TrendTab::askExport);
    connect(m_chart, &TrendChart::viewChangedByUser, this, &TrendTab::stopFollowing);
    connect(m_chart, &TrendChart::viewChangedByUser, this, &TrendTab::showZoomInSpan);
    // Covers every change of the time range, by the user or by code. New readings may leave the
    // range as it is, which is why addReading() asks for the statistics itself.
    connect(m_chart->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            &TrendTab::updateStatistics);
    connect(m_chart, &TrendChart::resetRequested, this, [this] {
        if (m_showingLog)
            showWholeLog();
        else
            follow();
    });
    connect(m_chart, &TrendChart::cursorMoved, this,
            [this](double time) { m_readout->setText(std::isnan(time) ? hint : readoutAt(time)); });

    // The chart gets the address of a member; later loads and clears change m_live and m_log in
    // place.
    m_chart->setModel(&m_live);
    applyFollow();
    updateControls();
}

void TrendTab::startLive(const QDateTime &start, const QString &logName)
{
    // The live model restarts even while a log is shown; the chart and the view are then left
    // alone until showLive().
    m_live.clear();
    m_liveStart = start;
    m_liveLogName = logName;
    if (!m_showingLog) {
        m_chart->setModel(&m_live);
        follow();
    }
    updateControls();
}

void TrendTab::addReading(const QDateTime &when, const Reading &reading)
{
    // Stored before the check, so readings that arrive while a log is shown are there when the
    // live view comes back.
    m_live.addReading(when, reading);
    if (m_showingLog)
        return;
    m_chart->sync();
    // applyFollow() ends by asking for the statistics, so only the other branch has to.
    if (m_following)
        applyFollow();
    else
        updateStatistics();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::addRequest(const QDateTime &when, const RequestResult &request)
{
    m_live.addRequest(when, request);
    if (m_showingLog)
        return;
    m_chart->sync();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::addEvent(const journal::Event &event)
{
    // addEvent() must stay first in the condition: the other way round, events arriving while a
    // log is shown would not reach the live model. When it returns false nothing is redrawn.
    if (!m_live.addEvent(event) || m_showingLog)
        return;
    m_chart->sync();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

bool TrendTab::openLog(const QString &path, QString *error)
{
    // Loaded into a local, so a failure returns before the model or view on screen is touched.
    LoadedLog log;
    if (!loadLog(path, &log, error))
        return false;
    showLoadedLog(path, std::move(log));
    return true;
}

void TrendTab::showLoadedLog(const QString &path, LoadedLog &&log)
{
    // Shared end of openLog() and openLogInBackground(). The model and the flag are set before
    // showWholeLog() and refreshStatistics(), which read them.
    m_log = std::move(log.model);
    m_showingLog = true;
    m_logName = QFileInfo(path).fileName();
    m_logDescription = QStringLiteral("Enregistrement %1 : %2 mesure(s)")
                               .arg(QFileInfo(path).fileName())
                               .arg(log.readings);
    if (log.runs > 1)
        m_logDescription += QStringLiteral(", %1 départs").arg(log.runs);
    if (log.skippedLines > 0)
        m_logDescription
                += QStringLiteral(", %1 ligne(s) incomplète(s) ignorée(s)").arg(log.skippedLines);
    m_chart->setModel(&m_log);
    showWholeLog();
    // The whole log's figures were worked out with it: set now, the label
    // takes its height before the first draw, not in a second one.
    m_statisticsTimer->stop();
    refreshStatistics();
    updateControls();
}

void TrendTab::showLive()
{
    if (!m_showingLog)
        return;
    // The flag drops before follow(), which would otherwise place the view by the log's times.
    m_showingLog = false;
    m_log.clear();
    m_chart->setModel(&m_live);
    follow();
    updateControls();
}

bool TrendTab::exportView(const QString &path, QString *error)
{
    bool ok = false;
    // The ending of the name alone picks the format, in either case of letters; whatever isn't
    // .csv goes to the chart's own saving.
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        const QCPRange range = m_chart->xAxis->range();
        QFile file(path);
        const QByteArray bytes = trendexport::csv(shown(), range.lower, range.upper, shownCurves());
        // A short write or a failed flush counts as failure too, so a full disk isn't reported as
        // a saved file.
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(bytes) == bytes.size() && file.flush();
        if (!ok) {
            file.close();
            file.remove();
        }
    } else {
        const QCPRange range = m_chart->xAxis->range();
        ok = m_chart->saveWithTitle(
                path, exportTitle(),
                trendexport::statisticsRows(shown(), range.lower, range.upper, shownCurves()),
                trendexport::eventLines(shown(), range.lower, range.upper));
    }
    // The notice changes on success only; on failure it still names the last file saved, and the
    // message goes to error if the caller gave one.
    if (ok)
        m_notice->setText(QStringLiteral("Enregistré : %1").arg(QDir::toNativeSeparators(path)));
    else if (error)
        *error = QStringLiteral("Impossible d'enregistrer la vue dans « %1 ».")
                         .arg(QDir::toNativeSeparators(path));
    return ok;
}

QString TrendTab::exportTitle() const
{
    const QCPRange range = m_chart->xAxis->range();
    const TrendModel &model = shown();
    // The readings shown, not the margins around them.
    const double from = model.isEmpty() ? range.lower : std::max(range.lower, model.firstTime());
    const double to = model.isEmpty() ? range.upper : std::min(range.upper, model.lastTime());
    // With readings from 0 to 100 and a view from 150 to 200, from is 150 and to is 100; the max
    // makes the title's range 150 to 150 instead of running backwards.
    return trendexport::title(instrument, m_showingLog ? m_logName : m_liveLogName, from,
                              std::max(from, to));
}

QList<Curve> TrendTab::shownCurves() const
{
    QList<Curve> list;
    for (Curve curve : curves) {
        if (m_chart->isCurveShown(curve))
            list << curve;
    }
    return list;
}

QString TrendTab::statisticsText()
{
    // A refresh still waiting is done now, so the caller never gets text older than the last
    // change of view or data.
    if (m_statisticsTimer->isActive()) {
        m_statisticsTimer->stop();
        refreshStatistics();
    }
    return m_statistics->text();
}

QString TrendTab::noticeText() const
{
    return m_notice->text();
}

// A running timer is not restarted: under a steady stream of readings a restart would put the
// refresh off again and again, while this way it comes about 100 ms after the first change.
void TrendTab::updateStatistics()
{
    // A scan of the visible range per curve: once for a burst of readings
    // or a drag, not once per point.
    if (!m_statisticsTimer->isActive())
        m_statisticsTimer->start();
}

void TrendTab::refreshStatistics()
{
    const QCPRange range = m_chart->xAxis->range();
    QStringList parts;
    for (Curve curve : shownCurves()) {
        // No value means the curve has no statistics for this range; it is left out, and with no
        // curve left the label is emptied.
        const std::optional<Statistics> stats = shown().statistics(curve, range.lower, range.upper);
        if (!stats)
            continue;
        parts << QStringLiteral("%1 : %2 à %3, moy. %4 %5")
                         .arg(curveName(curve), numberText(stats->minimum),
                              numberText(stats->maximum), numberText(stats->mean),
                              curveUnit(curve));
    }
    m_statistics->setText(parts.isEmpty() ? QString()
                                          : QStringLiteral("Sur la vue : ")
                                          + parts.join(QStringLiteral("  ·  ")));
}

QString TrendTab::spanText() const
{
    return m_span->currentText();
}

void TrendTab::showZoomInSpan()
{
    const QString text = QStringLiteral("Zoom : ") + durationText(m_chart->xAxis->range().size());
    // The zoom has one extra entry after the fixed spans, at index 5: added on the first zoom,
    // then only renamed.
    if (m_span->count() == int(spanSeconds.size()))
        m_span->addItem(text);
    else
        m_span->setItemText(int(spanSeconds.size()), text);
    m_span->setCurrentIndex(int(spanSeconds.size()));
}

void TrendTab::setSpanIndex(int index)
{
    // Choosing the zoom's own entry again keeps that zoom.
    if (index >= int(spanSeconds.size()))
        return;
    // The zoom entry has to go before follow() runs, since follow() takes its presence as a reason
    // to fall back to 1 h and would override the span just chosen.
    if (m_span->count() > int(spanSeconds.size()))
        m_span->removeItem(int(spanSeconds.size()));
    m_span->setCurrentIndex(index);
    follow();
}

void TrendTab::follow()
{
    // Coming from a zoom there is no earlier span to return to, so the view goes back to index 1,
    // one hour.
    if (m_span->count() > int(spanSeconds.size())) {
        m_span->removeItem(int(spanSeconds.size()));
        m_span->setCurrentIndex(1);
    }
    m_following = true;
    applyFollow();
    updateControls();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::stopFollowing()
{
    // The time range stays where it is; later readings are drawn without moving it.
    m_following = false;
    updateControls();
}

void TrendTab::applyFollow()
{
    const TrendModel &model = shown();
    // With no readings both ends are the present moment, which gives a view of 60 s starting now.
    const double last = model.isEmpty() ? keyOf(QDateTime::currentDateTime()) : model.lastTime();
    const double first = model.isEmpty() ? last : model.firstTime();
    // Keeps the table lookup in range for -1, an empty selection, and for the zoom's entry past
    // the end.
    const int index = std::clamp(m_span->currentIndex(), 0, int(spanSeconds.size()) - 1);
    const int span = spanSeconds[size_t(index)];
    // A young acquisition fills the chart, from its first reading to its
    // newest; once it is as long as the span, the span follows the newest.
    const double young = std::max(shortestView, (last - first) * (1 + followMargin));
    // With a span of 3600 s, 1000 s of readings show as 1020 s from the first one. From 3528 s on,
    // the view runs from 3600 s before the newest reading to 72 s after it.
    if (span == 0 || last - first < span * (1 - followMargin))
        m_chart->showTimes(first, first + (span == 0 ? young : std::min<double>(young, span)));
    else
        m_chart->showTimes(last - span, last + span * followMargin);
    updateStatistics();
}

void TrendTab::showWholeLog()
{
    // Without this a log would be placed by the selected span again instead of staying whole.
    m_following = false;
    m_chart->showTimes(m_log.firstTime(), m_log.lastTime());
    updateStatistics();
    updateControls();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::updateControls()
{
    m_follow->setChecked(m_following);
    m_backToLive->setEnabled(m_showingLog);
    // A log's description comes first, even during an acquisition; the start time is shown only
    // for the live view.
    if (m_showingLog)
        m_title->setText(m_logDescription);
    else if (m_liveStart.isValid())
        m_title->setText(QStringLiteral("Acquisition en cours, démarrée le %1")
                                 .arg(m_liveStart.toString(datafiles::lineStampPattern)));
    else
        m_title->setText(QStringLiteral("Aucune acquisition en cours"));
}

QString TrendTab::readoutAt(double time) const
{
    const TrendModel &model = shown();
    // A negative index means there is no reading to show. Otherwise it serves both times() and
    // each curve's values(), which run in parallel.
    const qsizetype i = model.nearestIndex(time);
    if (i < 0)
        return QString();
    QStringList parts;
    for (Curve curve : curves) {
        if (!m_chart->isCurveShown(curve))
            continue;
        const double v = model.values(curve)[i];
        // NaN marks a reading without a value for this curve; it shows as a dash, so the curve
        // keeps its place in the line.
        parts << QStringLiteral("%1 : %2").arg(curveName(curve),
                                               std::isnan(v) ? QStringLiteral("—")
                                                             : QString::number(v, 'g', 6) + u' '
                                                               + curveUnit(curve));
    }
    const QDateTime when
            = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(model.times()[i] * 1000)));
    return when.toString(datafiles::lineStampPattern) + QStringLiteral("  —  ")
            + parts.join(QStringLiteral("  ·  "));
}

void TrendTab::askOpenLog()
{
    const QString path = logfiledialog::ask(this);
    if (!path.isEmpty())
        openLogInBackground(path);
}

void TrendTab::openLogInBackground(const QString &path)
{
    // path is captured by value because the callback may run after this function has returned.
    LogLoader::open(this, path,
                    [this, path](LoadedLog &&log) { showLoadedLog(path, std::move(log)); });
}

void TrendTab::askExport()
{
    QString filter;
    // Without the data directory only a bare file name is suggested, and the dialog picks the
    // folder.
    const QString suggested = QDir(datafiles::dataDirectory).exists()
            ? QDir(datafiles::dataDirectory)
                      .filePath(trendexport::defaultFileName(QDateTime::currentDateTime(),
                                                             QStringLiteral("png")))
            : trendexport::defaultFileName(QDateTime::currentDateTime(), QStringLiteral("png"));
    QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Exporter la vue"), suggested,
            QStringLiteral("Image PNG (*.png);;Document PDF, A4 paysage (*.pdf);;Tableau CSV de "
                           "la vue (*.csv)"),
            &filter);
    if (path.isEmpty())
        return;
    // Only a name without a suffix takes one from the chosen filter: "vue" with the PDF filter
    // becomes "vue.pdf". A typed suffix wins over the filter, as exportView() goes by the name.
    if (QFileInfo(path).suffix().isEmpty())
        path += filter.contains(QLatin1String("pdf"))   ? QStringLiteral(".pdf")
                : filter.contains(QLatin1String("csv")) ? QStringLiteral(".csv")
                                                        : QStringLiteral(".png");
    QString error;
    if (!exportView(path, &error))
        logfiledialog::showError(this, QStringLiteral("Exporter la vue"), error);
}
