#pragma once

#include "link/controllerlink.h"

#include <QColor>
#include <QLabel>

// The link's state in the status bar, seen from across the room: the
// health text on a tinted ground behind a coloured disc with its sign
// (green connected, orange controller silent, red lost, grey not
// connected). Being a label, its text is the health text itself.
class LinkIndicator : public QLabel
{
    Q_OBJECT
public:
    explicit LinkIndicator(QWidget *parent = nullptr);

    // healthText is what the label says, beginning with the state in words.
    void setStatus(LinkStatus status, const QString &healthText);

    LinkStatus status() const { return m_status; }
    static QColor colorOf(LinkStatus status);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int discSize() const;

    LinkStatus m_status = LinkStatus::NotConnected;
};
