/*
 * Turns a link status into a sign, a colour and a tinted label. setStatus stores the status and
 * sets the palette, indent and text; paintEvent then lets QLabel draw the text and paints the disc
 * in the room the indent left. Both take the disc's width from discSize.
 */
#include "app/linkindicator.h"

#include <QPainter>
#include <QPalette>

namespace {

QString signOf(LinkStatus status)
{
    switch (status) {
    case LinkStatus::Connected:
        return QStringLiteral("✓");
    case LinkStatus::ControllerSilent:
        return QStringLiteral("!");
    case LinkStatus::Lost:
        return QStringLiteral("✕");
    case LinkStatus::NotConnected:
        break;
    }
    // NotConnected breaks out of the switch to here, as would a value outside the enum.
    return QStringLiteral("–");
}

} // namespace

QColor LinkIndicator::colorOf(LinkStatus status)
{
    switch (status) {
    case LinkStatus::Connected:
        return QColor(0x1e, 0x8e, 0x3e);
    case LinkStatus::ControllerSilent:
        return QColor(0xe6, 0x7e, 0x00);
    case LinkStatus::Lost:
        return QColor(0xc6, 0x28, 0x28);
    case LinkStatus::NotConnected:
        break;
    }
    return QColor(0x80, 0x80, 0x80);
}

LinkIndicator::LinkIndicator(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("linkIndicator"));
    // Without this the palette's Window colour would not be painted behind the text.
    setAutoFillBackground(true);
    setStatus(LinkStatus::NotConnected, linkStatusText(LinkStatus::NotConnected));
}

int LinkIndicator::discSize() const
{
    return fontMetrics().height() + 2;
}

void LinkIndicator::setStatus(LinkStatus status, const QString &healthText)
{
    m_status = status;
    const QColor color = colorOf(status);
    QPalette p = palette();
    // Only the hue is kept. Grey has none: hsvHue gives -1, which fromHsv takes as colourless, so
    // the ground is a very light grey.
    p.setColor(QPalette::Window, QColor::fromHsv(color.hsvHue(), 40, 250));
    p.setColor(QPalette::WindowText, color.darker(160));
    setPalette(p);
    // An indent, not a margin: the style set after the window is built
    // re-polishes the label, and the text then ran under the disc.
    setContentsMargins(0, 1, 4, 1);
    // For a disc of 18 the text starts at 26, and the disc, drawn from 4 to 22, leaves a gap of 4.
    setIndent(discSize() + 8);
    setText(healthText);
    // The whole line, where the window is too narrow for it.
    setToolTip(healthText);
    update();
}

void LinkIndicator::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int size = discSize();
    const QRectF disc(4, (height() - size) / 2.0, size, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(m_status));
    painter.drawEllipse(disc);
    QFont font = painter.font();
    font.setBold(true);
    // Multiplied before dividing, as 2 / 3 alone is 0 in integers: 18 gives 12.
    font.setPixelSize(size * 2 / 3);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, signOf(m_status));
}
