#pragma once
// The real window against a simulated controller on a pseudo-terminal, in a
// scratch folder of its own: what the window's tests on a peer share.
#include "app/kolvane.h"
#include "sim/controllermodel.h"
#include "support/ptypeer.h"
#include "support/questionbox.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QLineEdit>
#include <QObject>
#include <QTest>

#include <memory>
#include <optional>

// "Démarrage", with "Nouvelle acquisition" answered when one is running;
// returns once the start has succeeded or failed.
inline void pressStart(KOLVANE &w)
{
    std::optional<QuestionAnswerer> answer;
    if (w.session.isAcquiring())
        answer.emplace(QStringLiteral("Nouvelle acquisition"));
    w.on_pushButton_1_3_clicked();
    QVERIFY(waitForStart(w.session));
}

// A test class's base: a fresh model, peer and window per test function, the
// window pointed at the peer with the shortest delay.
class WindowOnPeerTest : public QObject
{
protected:
    void setUpWindow()
    {
        m_model = ControllerModel();
        m_peer = std::make_unique<PtyPeer>();
        m_peer->setResponder(modelResponder(m_model));
        m_window = std::make_unique<KOLVANE>();
        m_window->rs232Dialog.ui.lineEdit->setText(m_peer->devicePath());
        m_window->parametresDialog.ui.lineEdit->setText(QStringLiteral("5"));
    }

    void tearDownWindow()
    {
        m_window.reset();
        m_peer.reset();
        m_scratch.leave();
    }

    void startOnPeer()
    {
        pressStart(*m_window);
        QCOMPARE(m_window->session.state(), AcquisitionSession::State::Running);
    }

    TemporaryCurrentDir m_scratch;
    ControllerModel m_model;
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<KOLVANE> m_window;
};
