#include "trend/trendtab.h"

#include "trend/journalmarkers.h"

#include "acquisition/datafiles.h"
#include "acquisition/logreader.h"
#include "trend/trendchart.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace trend;

namespace {

const QString hint = QStringLiteral(
        "Molette : zoom · glisser : déplacer · Ctrl + glisser ou clic droit glissé : zoom sur "
        "la sélection · double-clic : vue initiale · clic sur la légende : masquer ou montrer");

// The newest reading sits a little inside the right edge.
constexpr double followMargin = 0.02;

} // namespace

TrendTab::TrendTab(QWidget *parent) : QWidget(parent)
{
    m_span = new QComboBox;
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
    m_chart = new TrendChart;
    m_chart->setMinimumSize(400, 250);
    m_readout = new QLabel(hint);
    m_readout->setWordWrap(true);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_title);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_readout);

    connect(m_span, &QComboBox::activated, this, &TrendTab::setSpanIndex);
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
    connect(m_chart, &TrendChart::resetRequested, this, [this] {
        if (m_showingLog)
            showWholeLog();
        else
            follow();
    });
    connect(m_chart, &TrendChart::cursorMoved, this,
            [this](double time) { m_readout->setText(std::isnan(time) ? hint : readoutAt(time)); });

    m_chart->setModel(&m_live);
    applyFollow();
    updateControls();
}

void TrendTab::startLive(const QDateTime &start)
{
    m_live.clear();
    m_liveStart = start;
    if (!m_showingLog) {
        m_chart->setModel(&m_live);
        follow();
    }
    updateControls();
}

void TrendTab::addReading(const QDateTime &when, const Reading &reading)
{
    m_live.addReading(when, reading);
    if (m_showingLog)
        return;
    m_chart->sync();
    if (m_following)
        applyFollow();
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

bool TrendTab::openLog(const QString &path, QString *error)
{
    logreader::Log log;
    if (!logreader::readLog(path, &log, error))
        return false;
    if (log.readingCount() == 0) {
        if (error)
            *error = QStringLiteral("Cet enregistrement ne contient aucune mesure.");
        return false;
    }
    m_log.setLog(log);
    trend::addJournalMarkers(m_log, path);
    m_showingLog = true;
    m_logDescription = QStringLiteral("Enregistrement %1 : %2 mesure(s)")
                               .arg(QFileInfo(path).fileName())
                               .arg(log.readingCount());
    if (log.runs.size() > 1)
        m_logDescription += QStringLiteral(", %1 départs").arg(log.runs.size());
    if (log.skippedLines > 0)
        m_logDescription
                += QStringLiteral(", %1 ligne(s) incomplète(s) ignorée(s)").arg(log.skippedLines);
    m_chart->setModel(&m_log);
    showWholeLog();
    updateControls();
    return true;
}

void TrendTab::showLive()
{
    if (!m_showingLog)
        return;
    m_showingLog = false;
    m_log.clear();
    m_chart->setModel(&m_live);
    follow();
    updateControls();
}

bool TrendTab::exportView(const QString &path, QString *error)
{
    const bool pdf = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const bool ok = pdf ? m_chart->savePdf(path) : m_chart->savePng(path);
    if (!ok && error)
        *error = QStringLiteral("Impossible d'enregistrer la vue dans « %1 ».")
                         .arg(QDir::toNativeSeparators(path));
    return ok;
}

void TrendTab::setSpanIndex(int index)
{
    m_span->setCurrentIndex(index);
    follow();
}

void TrendTab::follow()
{
    m_following = true;
    applyFollow();
    updateControls();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::stopFollowing()
{
    m_following = false;
    updateControls();
}

void TrendTab::applyFollow()
{
    const TrendModel &model = shown();
    const double last = model.isEmpty() ? keyOf(QDateTime::currentDateTime()) : model.lastTime();
    const double first = model.isEmpty() ? last : model.firstTime();
    const int span = spanSeconds[size_t(std::max(0, m_span->currentIndex()))];
    if (span == 0) {
        m_chart->showTimes(first, last + (last - first) * followMargin);
        return;
    }
    // A young acquisition fills the span from its left edge; then the
    // newest reading stays at the right.
    if (last - first < span * (1 - followMargin))
        m_chart->showTimes(first, first + span);
    else
        m_chart->showTimes(last - span, last + span * followMargin);
}

void TrendTab::showWholeLog()
{
    m_following = false;
    m_chart->showTimes(m_log.firstTime(), m_log.lastTime());
    updateControls();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendTab::updateControls()
{
    m_follow->setChecked(m_following);
    m_backToLive->setEnabled(m_showingLog);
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
    const qsizetype i = model.nearestIndex(time);
    if (i < 0)
        return QString();
    QStringList parts;
    for (Curve curve : curves) {
        if (!m_chart->isCurveShown(curve))
            continue;
        const double v = model.values(curve)[i];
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
    const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Ouvrir un enregistrement"), datafiles::dataDirectory,
            QStringLiteral("Enregistrements (data_2704_*.txt);;Tous les fichiers (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!openLog(path, &error))
        QMessageBox::warning(this, QStringLiteral("Ouvrir un enregistrement"), error);
}

void TrendTab::askExport()
{
    QString filter;
    QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Exporter la vue"), QStringLiteral("courbes.png"),
            QStringLiteral("Image PNG (*.png);;Document PDF (*.pdf)"), &filter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += filter.contains(QLatin1String("pdf")) ? QStringLiteral(".pdf")
                                                      : QStringLiteral(".png");
    QString error;
    if (!exportView(path, &error))
        QMessageBox::warning(this, QStringLiteral("Exporter la vue"), error);
}
