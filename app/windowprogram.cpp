/*
 * Builds the window's programme page and ties it to the part that runs programs. Requests from the
 * tab become commands handed to that part, and its status comes back by signal to both the tab and
 * the trend feed. Starting or resuming first passes a question if a safety cut stands, and
 * starting also asks for the load. Once the event loop runs, runs that were cut short are offered
 * again, one controller after another. Reports on finished runs are made by a separate process,
 * whose end is shown in the tab.
 */
#include "app/kolvane.h"

#include "alarmview/alarmview.h"
#include "program/programpart.h"
#include "program/savedrun.h"
#include "programtab/loaddialog.h"
#include "programtab/programtab.h"
#include "record/runrecordpart.h"
#include "settings/controllerpaths.h"
#include "programtab/programtrendfeed.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"
#include "trend/trendoverlays.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

// The trend tab and the form's tab widget must exist before this is called, as both are used here
// directly.
void KOLVANE::setUpPrograms()
{
    programTab = new ProgramTab;
    programTab->setObjectName(QStringLiteral("tab_programme"));
    // The editor and its profile side by side are wider than the form: the
    // page scrolls rather than widen the window beyond its design size.
    auto page = new QScrollArea;
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    // Neither the tab nor the page is given a parent when created: the scroll area takes over the
    // tab here, and the tab widget takes over the page on the next line.
    page->setWidget(programTab);
    ui.tabWidget->addTab(page, QStringLiteral("Programme"));
    programFeed = new ProgramTrendFeed(new TrendOverlays(trendTab->chart()), this);

    // While a safety cut stands the controller is in "Manuel" at 0 %: a
    // program started or resumed would wait for ever. Asked first.
    connect(programTab, &ProgramTab::startRequested, this,
            [this](const program::Program &program, const QString &file) {
                // With no cut standing this is true at once and the load is asked for straight
                // away.
                if (confirmDespiteCut(QStringLiteral("Démarrer quand même")))
                    askLoadAndStart(program, file);
            });
    connect(programTab, &ProgramTab::reportRequested, this, &KOLVANE::makeLastReport);
    // Suspending, skipping and stopping go through without the question about the cut, which
    // concerns only starting and resuming.
    connect(programTab, &ProgramTab::suspendRequested, this,
            [this] { programPart.command([](ProgramPart &part) { part.suspendProgram(); }); });
    connect(programTab, &ProgramTab::resumeRequested, this, [this] {
        if (confirmDespiteCut(QStringLiteral("Reprendre quand même")))
            programPart.command([](ProgramPart &part) { part.resumeProgram(); });
    });
    connect(programTab, &ProgramTab::skipRequested, this,
            [this] { programPart.command([](ProgramPart &part) { part.skipSegment(); }); });
    connect(programTab, &ProgramTab::stopRequested, this,
            [this] { programPart.command([](ProgramPart &part) { part.stopProgram(); }); });
    programPart.listen(&ProgramPart::statusChanged, programTab, &ProgramTab::setStatus);
    programPart.listen(&ProgramPart::statusChanged, programFeed, &ProgramTrendFeed::update);
    connect(&session, &AcquisitionSession::readingTaken, programTab,
            [this](const QDateTime &when, qint64, qint32, const Reading &reading) {
                // A reading without a valid process value is passed over, so the tab keeps the
                // last one it was given.
                if (reading.processValue.isValid())
                    programTab->setProcessValue(reading.processValue.number, when);
            });
    // Asked once the window is up, not while it is being built.
    QTimer::singleShot(0, this, &KOLVANE::offerProgramResume);
}

// Returns true without asking when no cut stands, or when there is no alarm view to tell of one.
// Otherwise it blocks until the question is answered and notes the answer in the monitor.
bool KOLVANE::confirmDespiteCut(const QString &go)
{
    const QString cut = alarmView ? alarmView->safetyCut() : QString();
    if (cut.isEmpty())
        return true;
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Chauffage coupé"),
                         QStringLiteral("%1.\n\nLe programme ne pourra pas chauffer tant que le "
                                        "mode et la puissance ne sont pas réglés à la main. "
                                        "Continuer ?")
                                 .arg(cut),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("safetyCutQuestion"));
    QPushButton *yes = question.addButton(go, QMessageBox::AcceptRole);
    QPushButton *no = question.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    // Enter alone must not start heating work against a cut, so the cancelling button is the
    // default.
    question.setDefaultButton(no);
    question.exec();
    // Only the button carrying the caller's text counts as consent; closing the box does not.
    const bool goOn = question.clickedButton() == yes;
    appendToMonitor(
            goOn ? QStringLiteral("==> Programme lancé malgré la coupure de sécurité : %1").arg(cut)
                 : QStringLiteral("==> Programme non lancé : %1").arg(cut));
    return goOn;
}

void KOLVANE::offerProgramResume()
{
    if (m_controllers.isEmpty()) {
        // Index -1 stands for the single controller without a name, served by the window's own
        // program part.
        offerProgramResumeOf(-1);
        return;
    }
    // On a bus, each controller's run that was cut short, in turn.
    for (int i = 0; i < m_controllers.size(); ++i)
        offerProgramResumeOf(i);
}

void KOLVANE::offerProgramResumeOf(int index)
{
    const QString name = index < 0 ? QString() : m_controllers[index].name;
    const QString savedPath = controllerpaths::own(program::savedRunPath, name);
    const QString runs = controllerpaths::own(runrecord::runsFolder, name);
    // The index is tested before m_busParts is touched, since -1 cast to size_t would be a huge
    // index. m_busParts is indexed in step with m_controllers.
    const PartHandle<ProgramPart> part
            = index < 0 ? programPart : m_busParts[size_t(index)].program;
    QString error;
    std::optional<program::SavedRun> run = ProgramPart::interruptedRun(savedPath, &error);
    // The error and the run are looked at separately: a message is written even if there is no run
    // to offer, and having neither ends the call silently.
    if (!error.isEmpty())
        appendToMonitor(QStringLiteral("==> ") + error);
    if (!run)
        return;
    // On a bus the window turns to the controller concerned before its program is put in the tab
    // and the question appears.
    if (index >= 0)
        selectController(index);
    programTab->setProgram(run->program);
    const QString where = name.isEmpty() ? QString() : QStringLiteral(" sur %1").arg(name);
    // Segments are counted from 0 in the saved state and from 1 on screen: a state.segment of 2 is
    // shown as segment 3.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Programme interrompu"),
                         QStringLiteral("Reprendre le programme « %1 »%2 au segment %3 ?")
                                 .arg(run->program.name, where)
                                 .arg(run->state.segment + 1),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("programResumeQuestion"));
    question.setInformativeText(
            QStringLiteral("« Rampe » rejoint la consigne du programme depuis la mesure, "
                           "« Continuer » reprend où il en était, « Attendre » laisse la "
                           "consigne du régulateur jusqu'à « Reprendre », « Action de fin » "
                           "termine le programme par son action de fin. Le programme prévoit "
                           "« %1 ».")
                    .arg(program::keyOf(run->program.resume.mode)));
    // The same choices as the file's "reprise", the file's own first.
    const QList<std::pair<program::ResumeMode, QString>> choices{
            {program::ResumeMode::Ramp, QStringLiteral("Rampe")},
            {program::ResumeMode::Continue, QStringLiteral("Continuer")},
            {program::ResumeMode::Wait, QStringLiteral("Attendre")},
            {program::ResumeMode::Abandon, QStringLiteral("Action de fin")},
    };
    // Ties each button to its mode, so the answer is found by the button clicked and not by its
    // text or place.
    QMap<QAbstractButton *, program::ResumeMode> modes;
    for (const auto &[mode, text] : choices) {
        QPushButton *button = question.addButton(text, QMessageBox::YesRole);
        modes.insert(button, mode);
        // Enter takes the mode the program's file asks for: with Wait there, « Attendre » is the
        // default.
        if (mode == run->program.resume.mode)
            question.setDefaultButton(button);
    }
    // Kept out of the map, so it leads to the abandoning below. As the box's single NoRole button
    // it is also Qt's escape button, so closing the question abandons the run too.
    question.addButton(QStringLiteral("Abandonner"), QMessageBox::NoRole);
    question.exec();
    if (modes.contains(question.clickedButton())) {
        const program::ResumeMode mode = modes.value(question.clickedButton());
        // Taken up at the acquisition's first cycle, where the process is
        // measured again. The file's choice keeps its break limits.
        if (mode == run->program.resume.mode)
            part.command([](ProgramPart &p) { p.resumeSaved(); });
        else
            part.command([mode](ProgramPart &p) { p.resumeSavedAs(int(mode)); });
        appendToMonitor(QStringLiteral("==> Le programme « %1 »%2 reprendra au segment %3 dès le "
                                       "démarrage de l'acquisition (reprise « %4 »).")
                                .arg(run->program.name, where)
                                .arg(run->state.segment + 1)
                                .arg(program::keyOf(mode)));
        return;
    }
    // Abandoned: it is not asked again, and its record says so.
    run->stopped = true;
    // The run is written back to the path it was read from, now marked as stopped; a failure is
    // reported and the records are still closed.
    if (!program::saveRun(*run, savedPath, &error))
        appendToMonitor(QStringLiteral("==> ") + error);
    // A report is started for each run folder closed here; one that cannot start is reported and
    // does not hold back the others.
    for (const QString &folder : RunRecordPart::abandonOpenRuns(runs, QDateTime::currentDateTime()))
        if (!RunRecordPart::startReport(RunRecordPart::defaultReportTool(), folder, &error))
            appendToMonitor(QStringLiteral("==> ") + error);
}

void KOLVANE::askLoadAndStart(const program::Program &program, const QString &file)
{
    // The dialog is opened without blocking, so this method returns before the answer. The program
    // and file are therefore captured by value, as the caller's references may be gone by then.
    auto dialog = new LoadDialog(LoadDialog::lastLoad(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, program, file] {
        // The dialog is still whole here although it deletes itself on close, because that
        // deletion waits for the event loop. The load is copied out, as the command may run after
        // the dialog has gone.
        const runrecord::Load load = dialog->load();
        // Both queued to the session's thread, in this order: the load is
        // there when the run begins.
        recordPart.command([load](RunRecordPart &part) { part.setLoad(load); });
        programPart.command(
                [program, file](ProgramPart &part) { part.startProgram(program, file); });
    });
    // On refusal neither command is sent, so the load already set and the program part stay as
    // they were.
    connect(dialog, &QDialog::rejected, this,
            [this] { programTab->say(QStringLiteral("Démarrage annulé."), false); });
    dialog->open();
}

// Works in the background: the call returns once the process is launched, and the outcome is told
// by one of the two handlers below.
void KOLVANE::makeLastReport()
{
    const QString folder = runrecord::latestRun(runsFolder());
    if (folder.isEmpty()) {
        programTab->say(QStringLiteral("Aucun cycle enregistré dans %1.").arg(runsFolder()), true);
        return;
    }
    const QString tool = RunRecordPart::defaultReportTool();
    // The path is worked out here, not read from the tool's answer, so it relies on the tool
    // writing its report under this name in the run's folder.
    const QString output = QDir(folder).filePath(runrecord::reportFile);
    auto process = new QProcess(this);
    connect(process, &QProcess::finished, this,
            [this, process, output](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                // The exit code means something only after a normal exit, so a crash counts as a
                // failure whatever the code.
                if (status == QProcess::NormalExit && code == 0) {
                    programTab->say(QStringLiteral("Rapport écrit : %1").arg(output), false);
                    appendToMonitor(QStringLiteral("==> Rapport écrit : %1").arg(output));
                    // Shown where there is a screen to show it on.
                    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
                        QDesktopServices::openUrl(
                                QUrl::fromLocalFile(QFileInfo(output).absoluteFilePath()));
                } else {
                    const QString why
                            = QString::fromUtf8(process->readAllStandardError()).trimmed();
                    programTab->say(QStringLiteral("Rapport non fait : %1").arg(why), true);
                }
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, tool](QProcess::ProcessError error) {
                // Qt does not emit finished for a process that never started, so that case is
                // closed here. Other errors, such as a crash, are left to the handler above, which
                // keeps the message from being given twice.
                if (error != QProcess::FailedToStart)
                    return;
                process->deleteLater();
                programTab->say(QStringLiteral("Rapport non fait : %1 ne démarre pas.").arg(tool),
                                true);
            });
    // Said before the start, since a failure may be signalled from within start() and its message
    // must come last.
    programTab->say(QStringLiteral("Rapport en cours : %1").arg(folder), false);
    // The folder goes as one argument without a shell, so spaces in its path need no quoting.
    process->start(tool, {folder});
}
