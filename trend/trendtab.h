#pragma once

#include "link/reading.h"
#include "trend/logloader.h"
#include "trend/trendmodel.h"

#include <QDateTime>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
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

    // A new acquisition: the live curves start again, empty.
    void startLive(const QDateTime &start);
    void addReading(const QDateTime &when, const Reading &reading);
    void addRequest(const QDateTime &when, const RequestResult &request);

    // Draws the log at `path` in place of the live curves; false with a
    // message in French, and nothing changed, when it cannot be read.
    bool openLog(const QString &path, QString *error);
    // The same off the window's thread, with a progress dialog and a way
    // to cancel; a message box says why when it cannot be shown.
    void openLogInBackground(const QString &path);
    // "Revenir au direct".
    void showLive();
    // The current view as PNG, or PDF when the name ends in ".pdf".
    bool exportView(const QString &path, QString *error);

    // Follows the newest reading over spanSeconds[index].
    void setSpanIndex(int index);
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

    trend::TrendModel m_live;
    trend::TrendModel m_log;
    QDateTime m_liveStart;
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
};
