#include "alarmview/alarmbanner.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace alarms;

AlarmBanner::AlarmBanner(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("alarmBanner"));
    setAutoFillBackground(true);
    for (Kind kind : allKinds)
        m_status[size_t(kind)].kind = kind;

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("alarmText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    QFont font = m_text->font();
    font.setPointSize(12);
    font.setBold(true);
    m_text->setFont(font);

    m_acknowledge = new QPushButton(QStringLiteral("Acquitter"), this);
    m_acknowledge->setObjectName(QStringLiteral("alarmAcknowledge"));
    m_acknowledge->setFont(font);
    connect(m_acknowledge, &QPushButton::clicked, this, [this] {
        // The operator has read it; the alarms themselves go back through
        // their part, which says what each became.
        m_safeReaction.clear();
        refresh();
        emit acknowledgeRequested();
    });

    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_acknowledge, 0, Qt::AlignVCenter);
    refresh();
}

QColor AlarmBanner::unacknowledgedColor()
{
    return QColor(0xc6, 0x28, 0x28);
}

QColor AlarmBanner::acknowledgedColor()
{
    return QColor(0xf9, 0xa8, 0x25);
}

void AlarmBanner::updateAlarm(const AlarmStatus &status)
{
    AlarmStatus &held = m_status[size_t(status.kind)];
    const bool rose = status.state == State::ActiveUnacknowledged
            && held.state != State::ActiveUnacknowledged;
    held = status;
    refresh();
    if (rose) {
        QApplication::beep();
        emit rang();
    }
}

void AlarmBanner::showSafeReaction(const QString &text)
{
    m_safeReaction = text;
    refresh();
}

int AlarmBanner::shownCount() const
{
    int count = 0;
    for (const AlarmStatus &status : m_status)
        count += status.state != State::Normal;
    return count;
}

bool AlarmBanner::hasUnacknowledged() const
{
    for (const AlarmStatus &status : m_status)
        if (isUnacknowledged(status.state))
            return true;
    return false;
}

QString AlarmBanner::text() const
{
    return m_text->text();
}

void AlarmBanner::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitTextHeight();
}

void AlarmBanner::fitTextHeight()
{
    // The band is as high as its wrapped text at the window's width, no
    // higher: a dock keeps whatever height it was first given otherwise.
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = qMax(200,
                               width() - margins.left() - margins.right() - layout()->spacing()
                                       - m_acknowledge->sizeHint().width());
    const QRect text = QFontMetrics(m_text->font())
                               .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap,
                                             m_text->text());
    const int height = qMax(text.height(), m_acknowledge->sizeHint().height()) + margins.top()
            + margins.bottom();
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void AlarmBanner::refresh()
{
    QStringList lines;
    for (const AlarmStatus &status : m_status)
        if (status.state != State::Normal)
            lines << describe(status) + QStringLiteral(" (") + stateText(status.state)
                            + QLatin1Char(')');
    if (!m_safeReaction.isEmpty())
        lines << m_safeReaction;
    m_text->setText(lines.join(QLatin1Char('\n')));
    fitTextHeight();

    const bool loud = hasUnacknowledged() || !m_safeReaction.isEmpty();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, loud ? unacknowledgedColor() : acknowledgedColor());
    colours.setColor(QPalette::WindowText, loud ? Qt::white : Qt::black);
    setPalette(colours);
    m_text->setPalette(colours);
    m_acknowledge->setEnabled(loud);
    const bool shown = !lines.isEmpty();
    if (shown != !isHidden())
        setVisible(shown);
    emit countChanged(shownCount());
    emit shownChanged(shown);
}
