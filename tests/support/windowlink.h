#pragma once

#include "app/kolvane.h"
#include "support/sessionwait.h"

#include <QPointer>
#include <QSerialPort>

// The window's link lives on its session's thread: tests that open it or
// look at its port go there, and wait.
inline bool openLink(KOLVANE &w, const QString &name)
{
    bool opened = false;
    onLinkThread(w.session,
                 [&](ControllerLink &link, AcquisitionEngine &) { opened = link.open(name); });
    return opened;
}

inline QPointer<QSerialPort> linkPort(KOLVANE &w)
{
    QPointer<QSerialPort> port;
    onLinkThread(w.session, [&](ControllerLink &link, AcquisitionEngine &) { port = link.port(); });
    return port;
}
