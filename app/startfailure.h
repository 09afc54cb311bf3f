#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QStatusBar;

// The failed start, where the operator looks: a red banner under the tabs
// with the port, the reason in French and the way to "Connexion RS232", and
// the status bar in red, until the next start or "Fermer".
class StartFailureBanner : public QFrame
{
    Q_OBJECT
public:
    explicit StartFailureBanner(QStatusBar *statusBar, QWidget *parent = nullptr);

    // The banner's text for a start on portName that failed for reason,
    // which may be the system's own words.
    static QString message(const QString &portName, const QString &reason);

    QString text() const;
    QPushButton *rs232Button() const { return m_rs232; }

public slots:
    void showFailure(const QString &portName, const QString &reason);
    void dismiss();

signals:
    // "Connexion RS232…" was pressed.
    void rs232Requested();

private:
    QStatusBar *m_statusBar;
    QLabel *m_text = nullptr;
    QPushButton *m_rs232 = nullptr;
};
