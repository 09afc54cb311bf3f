/*
 * Reports a failed start in a banner and in the status bar, and takes both reports away together.
 * showFailure words the reason through message and reddens the bar; dismiss hides the banner and
 * restores the bar. isFolderReason serves both message and showFailure, so the text sends the
 * operator to the port settings exactly when the button for them is shown.
 */
#include "app/startfailure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace {

const QString redStyle = QStringLiteral("background: #b00000; color: white; font-weight: bold");

// A reason about the data folder is no matter of the port: the engine's
// own words for it.
bool isFolderReason(const QString &reason)
{
    return reason.startsWith(QLatin1String("dossier data"), Qt::CaseInsensitive);
}

} // namespace

StartFailureBanner::StartFailureBanner(QStatusBar *statusBar, QWidget *parent)
    : QFrame(parent), m_statusBar(statusBar)
{
    setObjectName(QStringLiteral("startFailureBanner"));
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("#startFailureBanner { background: #fde2e2; border: 2px solid "
                                 "#b00000; } QLabel { color: #7a0000; }"));
    m_text = new QLabel;
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_text->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setBold(true);
    m_text->setFont(font);
    m_rs232 = new QPushButton(QStringLiteral("Connexion RS232…"));
    auto close = new QPushButton(QStringLiteral("Fermer"));
    auto layout = new QHBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_rs232);
    layout->addWidget(close);
    connect(m_rs232, &QPushButton::clicked, this, &StartFailureBanner::rs232Requested);
    connect(close, &QPushButton::clicked, this, &StartFailureBanner::dismiss);
    // A child widget would otherwise appear along with its window; showFailure brings it up.
    hide();
}

QString StartFailureBanner::message(const QString &portName, const QString &reason)
{
    // The reason comes in French already, chosen from the port's codes.
    const QString &french = reason;
    if (isFolderReason(reason))
        return QStringLiteral("L'acquisition n'a pas démarré : %1.").arg(french);
    // A name of spaces alone counts as none; any other is shown as given, spaces included.
    const QString port = portName.trimmed().isEmpty() ? QStringLiteral("(aucun nom)") : portName;
    // Both values go in by one arg call, so a "%2" inside a port name is not replaced in its turn.
    return QStringLiteral("L'acquisition n'a pas démarré : le port « %1 » ne s'ouvre pas (%2). "
                          "Le port du régulateur se règle dans « Connexion RS232 » ; relancez "
                          "ensuite « Démarrage ».")
            .arg(port, french);
}

QString StartFailureBanner::text() const
{
    return m_text->text();
}

void StartFailureBanner::showFailure(const QString &portName, const QString &reason)
{
    m_text->setText(message(portName, reason));
    m_rs232->setVisible(!isFolderReason(reason));
    show();
    if (m_statusBar) {
        m_statusBar->setStyleSheet(redStyle);
        m_statusBar->showMessage(
                QStringLiteral("Erreur de connexion : ")
                + (portName.isEmpty() ? QString() : portName + QStringLiteral(" — ")) + reason);
    }
}

void StartFailureBanner::dismiss()
{
    hide();
    // dismiss also runs at each successful start. The style sheet tells whether the bar was
    // reddened; when it is empty, the bar's current message is left alone.
    if (m_statusBar && !m_statusBar->styleSheet().isEmpty()) {
        m_statusBar->setStyleSheet(QString());
        m_statusBar->clearMessage();
    }
}
