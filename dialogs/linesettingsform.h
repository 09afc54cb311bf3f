#pragma once

#include "link/linesettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QSpinBox;

// The line's settings as the operator edits them: the controller's address,
// the speed, the parity, the stop bits and the block read. Any dialog can
// hold it; it neither reads nor saves a file.
class LineSettingsForm : public QWidget
{
    Q_OBJECT
public:
    explicit LineSettingsForm(QWidget *parent = nullptr);

    void setSettings(const LineSettings &settings);
    LineSettings settings() const;

    QSpinBox *address = nullptr;
    QComboBox *baud = nullptr;
    QComboBox *parity = nullptr;
    QComboBox *stopBits = nullptr;
    QCheckBox *blockRead = nullptr;
};
