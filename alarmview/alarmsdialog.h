#pragma once

#include "alarms/alarmsettings.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

// "Alarmes": edits config/config_alarmes.ini, each field with its unit and
// its range. Opened, it shows the file as it is and what is wrong in it;
// "Enregistrer" writes it whole and hands the new settings on.
class AlarmsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AlarmsDialog(QWidget *parent = nullptr, const QString &path = alarms::settingsPath);

    // The instrument's setpoints, which bound the temperature thresholds;
    // reads the file again with them.
    void setSetpointLimits(const linesettingsfile::SetpointLimits &limits);
    // Reads the file again into the fields.
    void reload();
    alarms::AlarmConfig config() const;
    void setConfig(const alarms::AlarmConfig &config);
    QString path() const { return m_path; }
    // On a bus: the chosen controller's own file, written by "Enregistrer"
    // (its folder made if need be); shown from fallback, the common file,
    // while it has none of its own.
    void setPath(const QString &path, const QString &fallback = {});
    // The settings in effect: an alarm with a safe reaction, or one off,
    // cannot be set aside.
    void setShelvable(const alarms::AlarmConfig &config);

    struct Row
    {
        QCheckBox *enabled = nullptr;
        QDoubleSpinBox *threshold = nullptr;
        QDoubleSpinBox *hysteresis = nullptr;
        QSpinBox *delay = nullptr;
        QSpinBox *window = nullptr;
        QCheckBox *safeReaction = nullptr;
        QComboBox *priority = nullptr; // "Haute", "Moyenne", "Basse"
        QPushButton *shelve = nullptr; // "Mettre de côté 1 h"
    };
    const Row &row(alarms::Kind kind) const { return m_rows[size_t(kind)]; }
    QLabel *messageLabel() const { return m_message; }

    void accept() override;

signals:
    void saved(const alarms::AlarmConfig &config);
    void shelveRequested(alarms::Kind kind);

private:
    void updateEnabled();

    QString m_path;
    QString m_fallback;
    linesettingsfile::SetpointLimits m_limits;
    std::array<Row, alarms::configuredCount> m_rows{};
    std::array<alarms::AlarmSettings, alarms::configuredCount>
            m_hidden{}; // what the fields do not show
    QLabel *m_message = nullptr;
};
