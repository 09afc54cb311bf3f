#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// Answers the next question box the window asks, by a click on the button
// whose text is given; the title and buttons it had are kept for the test
// to check. It watches while it lives.
class QuestionAnswerer
{
public:
    explicit QuestionAnswerer(const QString &button)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_title = box->windowTitle();
            m_text = box->text();
            m_buttons.clear();
            for (QAbstractButton *b : box->buttons())
                m_buttons << b->text();
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == button) {
                    m_timer.stop();
                    b->click();
                    return;
                }
            }
        });
        m_timer.start();
    }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    const QStringList &buttons() const { return m_buttons; }

private:
    QTimer m_timer;
    QString m_title;
    QString m_text;
    QStringList m_buttons;
};
