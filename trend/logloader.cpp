/*
 * Reads a log into a TrendModel on a worker thread while a progress dialog runs on the window's
 * thread. The worker reports through progressed() and learns of a cancel from an atomic flag,
 * which its progress callback returns at each call. When the thread has finished, finish() hands
 * the result over or shows the error, then the loader deletes itself.
 */
#include "trend/logloader.h"

#include "acquisition/logreader.h"
#include "trend/journalmarkers.h"
#include "trend/logfiledialog.h"

#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>

namespace trend {

bool loadLog(const QString &path, LoadedLog *out, QString *error,
             const logreader::Progress &progress)
{
    // Straight into the model, as TrendModel::setLog() would make it, so
    // that the readings are never held twice.
    TrendModel model;
    qsizetype readings = 0;
    const logreader::Sink sink{[&model](const QDateTime &start) { model.addBreak(start); },
                               [&model, &readings](const logreader::LoggedReading &r) {
                                   model.addReading(r.when, r.reading);
                                   ++readings;
                               }};
    logreader::Log log;
    if (!logreader::readLog(path, sink, &log, error, progress))
        return false;
    // A file can be read without fault and still hold no reading; it is refused, and *out stays
    // untouched.
    if (readings == 0) {
        if (error)
            *error = QStringLiteral("Cet enregistrement ne contient aucune mesure.");
        return false;
    }
    out->readings = readings;
    out->runs = log.runs.size();
    out->skippedLines = log.skippedLines;
    out->model = std::move(model);
    // After the readings, since a still active alarm is closed at the model's last time.
    addJournalMarkers(out->model, path);
    out->model.settle();
    return true;
}

LogLoader *LogLoader::open(QWidget *parent, const QString &path, Shown onLoaded)
{
    return new LogLoader(parent, path, std::move(onLoaded));
}

LogLoader::LogLoader(QWidget *parent, const QString &path, Shown onLoaded)
    : QObject(parent), m_parent(parent), m_path(path), m_onLoaded(std::move(onLoaded))
{
    m_dialog = new QProgressDialog(
            QStringLiteral("Ouverture de « %1 »…").arg(QFileInfo(path).fileName()),
            QStringLiteral("Annuler"), 0, 1000, parent);
    m_dialog->setWindowTitle(QStringLiteral("Ouvrir un enregistrement"));
    m_dialog->setWindowModality(Qt::WindowModal);
    // A small log opens before the dialog would even show.
    m_dialog->setMinimumDuration(400);
    // At 1000 the dialog would otherwise reset and hide itself, while the markers are still being
    // added and the model settled.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setValue(0);
    connect(this, &LogLoader::progressed, m_dialog, &QProgressDialog::setValue);
    connect(m_dialog, &QProgressDialog::canceled, this, &LogLoader::cancel);

    m_thread = QThread::create([this] {
        const auto progress = [this](qint64 done, qint64 total) {
            const int permille = total > 0 ? int(done * 1000 / total) : 0;
            // Signals just when the permille changes: 10,000 of 4,000,000 gives 2, and the calls
            // up to 11,999 send nothing more.
            if (m_permille.exchange(permille) != permille)
                emit progressed(permille);
            return !m_cancelled.load();
        };
        m_ok = loadLog(m_path, &m_result, &m_error, progress);
    });
    // The thread's end comes to this object's thread, the window's.
    connect(m_thread, &QThread::finished, this, &LogLoader::finish);
    m_thread->start(QThread::LowPriority);
}

LogLoader::~LogLoader()
{
    if (m_thread) {
        // Set before the wait, so that the next progress call ends the read instead of the wait
        // lasting for the whole log.
        m_cancelled = true;
        m_thread->wait();
        delete m_thread;
    }
    delete m_dialog;
}

void LogLoader::cancel()
{
    m_cancelled = true;
}

void LogLoader::finish()
{
    // finished() is emitted just before the thread really ends; after the wait it can be deleted
    // and its results read.
    m_thread->wait();
    delete m_thread;
    // Tells the destructor that no thread is left to cancel.
    m_thread = nullptr;
    delete m_dialog;
    m_dialog = nullptr;
    if (m_ok)
        m_onLoaded(std::move(m_result));
    else if (!m_cancelled)
        logfiledialog::showError(m_parent, QStringLiteral("Ouvrir un enregistrement"), m_error);
    deleteLater();
}

} // namespace trend
