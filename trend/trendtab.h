#pragma once

#include "link/reading.h"
#include "trend/logloader.h"
#include "trend/trendmodel.h"

#include <QDateTime>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class TrendChart;

// The "Courbes" tab: the running acquisition drawn as it grows, or a past
// log opened with "Ouvrir un enregistrement…". Live readings keep arriving
// while a log is shown and are drawn again on "Revenir au direct".
class TrendTab : public QWidget
{
    Q_OBJECT

public:
    // The spans the view can follow; 0 is everything.
    static constexpr std::array<int, 5> spanSeconds = {600, 3600, 8 * 3600, 24 * 3600, 0};

    explicit TrendTab(QWidget *parent = nullptr);

    // A new acquisition: the live curves start again, empty. logName names
    // its log in exports' titles.
    void startLive(const QDateTime &start, const QString &logName = QString());
    void addReading(const QDateTime &when, const Reading &reading);
    void addRequest(const QDateTime &when, const RequestResult &request);
    // A program's or an alarm's event, marked when it is one to mark.
    void addEvent(const journal::Event &event);

    // Draws the log at `path` in place of the live curves; false with a
    // message in French, and nothing changed, when it cannot be read.
    bool openLog(const QString &path, QString *error);
    // The same off the window's thread, with a progress dialog and a way
    // to cancel; a message box says why when it cannot be shown.
    void openLogInBackground(const QString &path);
    // "Revenir au direct".
    void showLive();
    // The current view with its title as PNG, as an A4 landscape PDF when
    // the name ends in ".pdf", or the visible range's readings of the
    // visible curves when it ends in ".csv".
    bool exportView(const QString &path, QString *error);
    // What heads an export: the instrument, the log and the time range.
    QString exportTitle() const;
    // The curves shown, in their order.
    QList<trend::Curve> shownCurves() const;
    // The minimum, maximum and mean of each shown curve over the visible range.
    // Worked out at most once per turn of the event loop, or when asked.
    QString statisticsText();
    // The line under the buttons that says what was last saved.
    QString noticeText() const;

    // Follows the newest reading over spanSeconds[index].
    void setSpanIndex(int index);
    // The span selector's text: a span, or "Zoom : …" after the operator's zoom.
    QString spanText() const;
    // "Suivre": back to following the newest reading.
    void follow();

    bool isFollowing() const { return m_following; }
    bool isShowingLog() const { return m_showingLog; }
    TrendChart *chart() const { return m_chart; }
    const trend::TrendModel &liveModel() const { return m_live; }
    const trend::TrendModel &logModel() const { return m_log; }
    // The readout's text for the readings nearest to `time`.
    QString readoutAt(double time) const;

private:
    const trend::TrendModel &shown() const { return m_showingLog ? m_log : m_live; }
    void applyFollow();
    void showWholeLog();
    void stopFollowing();
    void updateControls();
    void askOpenLog();
    void showLoadedLog(const QString &path, trend::LoadedLog &&log);
    void askExport();
    void showZoomInSpan();
    void updateStatistics();
    void refreshStatistics();

    trend::TrendModel m_live;
    trend::TrendModel m_log;
    QDateTime m_liveStart;
    QString m_liveLogName;
    QString m_logName;
    QString m_logDescription;
    bool m_showingLog = false;
    bool m_following = true;

    TrendChart *m_chart = nullptr;
    QComboBox *m_span = nullptr;
    QPushButton *m_follow = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_backToLive = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_readout = nullptr;
    QLabel *m_statistics = nullptr;
    QTimer *m_statisticsTimer = nullptr;
    QLabel *m_notice = nullptr;
};
