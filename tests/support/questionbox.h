#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

// Answers the next question box the window asks, by a click on the button
// whose text is given; the title it had is kept for the test to check.
class QuestionAnswerer
{
public:
    explicit QuestionAnswerer(const QString &button)
    {
        auto timer = std::make_shared<QTimer>();
        timer->setInterval(10);
        QObject::connect(timer.get(), &QTimer::timeout, [this, button, timer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_title = box->windowTitle();
            for (QAbstractButton *b : box->buttons())
                m_buttons << b->text();
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == button) {
                    timer->stop();
                    b->click();
                    return;
                }
            }
        });
        timer->start();
        m_timer = timer;
    }
    ~QuestionAnswerer()
    {
        if (auto timer = m_timer.lock())
            timer->stop();
    }
    QString title() const { return m_title; }
    const QStringList &buttons() const { return m_buttons; }

private:
    std::weak_ptr<QTimer> m_timer;
    QString m_title;
    QStringList m_buttons;
};
