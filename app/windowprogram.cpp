#include "app/kolvane.h"

#include "program/programpart.h"
#include "program/savedrun.h"
#include "programtab/programtab.h"
#include "programtab/programtrendfeed.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"
#include "trend/trendoverlays.h"

#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

void KOLVANE::setUpPrograms()
{
    programTab = new ProgramTab;
    programTab->setObjectName(QStringLiteral("tab_programme"));
    // The editor and its profile side by side are wider than the form: the
    // page scrolls rather than widen the window beyond its design size.
    auto page = new QScrollArea;
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setWidget(programTab);
    ui.tabWidget->addTab(page, QStringLiteral("Programme"));
    auto feed = new ProgramTrendFeed(new TrendOverlays(trendTab->chart()), this);

    programPart = new ProgramPart;
    session.addPart(programPart);
    connect(programTab, &ProgramTab::startRequested, programPart, &ProgramPart::startProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::suspendRequested, programPart, &ProgramPart::suspendProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::resumeRequested, programPart, &ProgramPart::resumeProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::skipRequested, programPart, &ProgramPart::skipSegment,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::stopRequested, programPart, &ProgramPart::stopProgram,
            Qt::QueuedConnection);
    connect(programPart, &ProgramPart::statusChanged, programTab, &ProgramTab::setStatus);
    connect(programPart, &ProgramPart::statusChanged, feed, &ProgramTrendFeed::update);
    connect(&session, &AcquisitionSession::readingTaken, programTab,
            [this](const QDateTime &, qint64, qint32, const Reading &reading) {
                if (reading.processValue.isValid())
                    programTab->setProcessValue(reading.processValue.number);
            });
    // Asked once the window is up, not while it is being built.
    QTimer::singleShot(0, this, &KOLVANE::offerProgramResume);
}

void KOLVANE::offerProgramResume()
{
    QString error;
    std::optional<program::SavedRun> run
            = ProgramPart::interruptedRun(program::savedRunPath, &error);
    if (!error.isEmpty())
        appendToMonitor(QStringLiteral("==> ") + error);
    if (!run)
        return;
    programTab->setProgram(run->program);
    QMessageBox question(QMessageBox::Question, QStringLiteral("Programme interrompu"),
                         QStringLiteral("Reprendre le programme « %1 » au segment %2 ?")
                                 .arg(run->program.name)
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
    QMap<QAbstractButton *, program::ResumeMode> modes;
    for (const auto &[mode, text] : choices) {
        QPushButton *button = question.addButton(text, QMessageBox::YesRole);
        modes.insert(button, mode);
        if (mode == run->program.resume.mode)
            question.setDefaultButton(button);
    }
    question.addButton(QStringLiteral("Abandonner"), QMessageBox::NoRole);
    question.exec();
    if (modes.contains(question.clickedButton())) {
        const program::ResumeMode mode = modes.value(question.clickedButton());
        // Taken up at the acquisition's first cycle, where the process is
        // measured again. The file's choice keeps its break limits.
        if (mode == run->program.resume.mode)
            QMetaObject::invokeMethod(programPart, &ProgramPart::resumeSaved, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                    programPart, [part = programPart, mode] { part->resumeSavedAs(int(mode)); },
                    Qt::QueuedConnection);
        appendToMonitor(QStringLiteral("==> Le programme « %1 » reprendra au segment %2 dès le "
                                       "démarrage de l'acquisition (reprise « %3 »).")
                                .arg(run->program.name)
                                .arg(run->state.segment + 1)
                                .arg(program::keyOf(mode)));
        return;
    }
    // Abandoned: it is not asked again.
    run->stopped = true;
    if (!program::saveRun(*run, program::savedRunPath, &error))
        appendToMonitor(QStringLiteral("==> ") + error);
}
