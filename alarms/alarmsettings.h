#pragma once

#include "settings/linesettingsfile.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>

// The alarms' settings, config/config_alarmes.ini: one INI section per kind
// of alarm, so that an operator can write and check them by hand.
namespace alarms {

// The watched kinds, and the one raised when the safe reaction's write is
// refused, which has no section of its own.
// ExternalSetpoint and HoldExceeded are raised from the program's
// conditions (a setpoint changed outside kolvane, a hold past its limit).
enum class Kind {
    High,
    Low,
    Deviation,
    Rate,
    NoReading,
    ExternalSetpoint,
    HoldExceeded,
    SafetyRefused
};
constexpr int configuredCount = 7;
constexpr std::array<Kind, configuredCount> configuredKinds
        = {Kind::High,        Kind::Low,       Kind::Deviation,
           Kind::Rate,        Kind::NoReading, Kind::ExternalSetpoint,
           Kind::HoldExceeded};
constexpr int kindCount = 8;
constexpr std::array<Kind, kindCount> allKinds
        = {Kind::High,         Kind::Low,          Kind::Deviation,
           Kind::Rate,         Kind::NoReading,    Kind::ExternalSetpoint,
           Kind::HoldExceeded, Kind::SafetyRefused};

// How much an alarm matters: the banner's order, the beep (haute and
// moyenne), the mails (haute and moyenne).
enum class Priority { High, Medium, Low };
// "haute", "moyenne", "basse".
QString priorityKey(Priority priority);

// Which way the rate alarm watches.
enum class Direction { Rising, Falling, Both };

// "haute", "basse", "ecart", "vitesse", "sans_mesure", "consigne_externe",
// "maintien_depasse", "securite_refusee": the section's name and the last
// word of the alarm's MQTT topic.
QString keyOf(Kind kind);
// "Température haute", … : what the operator reads.
QString nameOf(Kind kind);
// The unit of the threshold and of the watched value: "°C", "°C/min", "s".
QString unitOf(Kind kind);
// Whether the kind takes a safe reaction at all.
bool takesSafeReaction(Kind kind);
// Whether the kind has a threshold and a hysteresis (not sans_mesure, nor
// the program's conditions).
bool takesThreshold(Kind kind);
// Raised from another part's condition rather than from the readings.
bool isCondition(Kind kind);

inline const QString settingsPath = QStringLiteral("config/config_alarmes.ini");

struct AlarmSettings
{
    bool enabled = false;
    double threshold = 0; // seuil: °C, °C from the setpoint, °C/min; unused for NoReading
    double hysteresis = 2; // °C or °C/min
    int delaySeconds = 10; // delai: how long the condition must hold
    int windowSeconds = 60; // fenetre: Rate only
    bool safeReaction = false; // securite: High, NoReading, ExternalSetpoint
    Priority priority = Priority::Low; // priorite
    Direction direction = Direction::Rising; // sens: Rate only
    // suppression_max: Deviation only, how long a step of the target may
    // keep it from arming.
    int suppressionSeconds = 1800;
    bool operator==(const AlarmSettings &) const = default;
};

// What a section present with every key left out means; a temperature
// threshold kept within the instrument's setpoints.
AlarmSettings defaultsOf(Kind kind, const linesettingsfile::SetpointLimits &limits = {});

// The bounds the file, the dialog and the writer accept, per kind and key.
// The temperature thresholds (haute, basse) are the setpoints the
// instrument takes (consigne_min, consigne_max of config_liaison.ini).
struct Range
{
    double minimum = 0;
    double maximum = 0;
};
Range thresholdRange(Kind kind, const linesettingsfile::SetpointLimits &limits = {});
Range hysteresisRange(Kind kind);
constexpr int maximumDelaySeconds = 24 * 3600;
constexpr int minimumWindowSeconds = 10;
constexpr int maximumWindowSeconds = 3600;

struct AlarmConfig
{
    std::array<AlarmSettings, configuredCount> alarms{}; // by configuredKinds, all off

    AlarmSettings &operator[](Kind kind) { return alarms[size_t(kind)]; }
    const AlarmSettings &operator[](Kind kind) const { return alarms[size_t(kind)]; }
    bool operator==(const AlarmConfig &) const = default;
};

struct ReadResult
{
    AlarmConfig config;
    // French, each naming the file and, where it has one, the section and
    // the key. An alarm with a bad line stays off.
    QStringList errors;
};

// Parses the file's bytes (UTF-8); fileName is only for the messages.
ReadResult parse(const QByteArray &bytes, const QString &fileName,
                 const linesettingsfile::SetpointLimits &limits = {});
// Reads the file through the bounded settings read; a missing file is every
// alarm off and no message.
ReadResult load(const QString &path = settingsPath,
                const linesettingsfile::SetpointLimits &limits = {});

// The file's text for config: every section written, those off with
// "actif = non", so that a setting turned off is kept for later.
QByteArray toText(const AlarmConfig &config, const linesettingsfile::SetpointLimits &limits = {});
// What is out of range in a config built elsewhere (the dialog), or empty.
QString check(const AlarmConfig &config, const linesettingsfile::SetpointLimits &limits = {});
// Writes the file whole, atomically; false with a French message.
bool save(const AlarmConfig &config, const QString &path, QString *error,
          const linesettingsfile::SetpointLimits &limits = {});

} // namespace alarms

Q_DECLARE_METATYPE(alarms::AlarmConfig)
