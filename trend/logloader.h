#pragma once

#include "acquisition/logreader.h"
#include "trend/trendchart.h"
#include "trend/trendmodel.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QProgressDialog;
class QThread;
class QWidget;

namespace trend {

// A log read back and made into curves, ready to be shown.
struct LoadedLog
{
    TrendModel model;
    qsizetype readings = 0;
    qsizetype runs = 0;
    int skippedLines = 0;
};

// Reads the log and builds its model; false with a message in French when
// it cannot be shown (progress may cancel it). Runs on any thread.
bool loadLog(const QString &path, LoadedLog *out, QString *error,
             const logreader::Progress &progress = {});

// Opens a log off the window's thread, so that a big one keeps neither the
// window nor the acquisition's readings waiting: a progress dialog with
// "Annuler" while it is read, then onLoaded on the window's thread, or a
// message when it cannot be shown. Deletes itself when done.
class LogLoader : public QObject
{
    Q_OBJECT

public:
    using Shown = std::function<void(LoadedLog &&log)>;

    // The loader, parented to `parent`, already started.
    static LogLoader *open(QWidget *parent, const QString &path, Shown onLoaded);
    ~LogLoader() override; // cancels a read under way and waits for it

    void cancel();

signals:
    void progressed(int permille);

private:
    LogLoader(QWidget *parent, const QString &path, Shown onLoaded);
    void finish();

    QWidget *m_parent = nullptr;
    const QString m_path;
    Shown m_onLoaded;
    QThread *m_thread = nullptr;
    QProgressDialog *m_dialog = nullptr;
    std::atomic_bool m_cancelled{false};
    std::atomic_int m_permille{-1};
    // Written by the reading thread before it ends, read after.
    LoadedLog m_result;
    QString m_error;
    bool m_ok = false;
};

} // namespace trend
