#pragma once

#include "link/modbus.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <optional>

// The simulated controller: a Modbus RTU slave (address 1 unless set) that serves the
// six parameters of loop 1, and a small thermal process behind them. Not
// thread-safe; the server that shares it guards it with a mutex.
//
// Reads (function 3) take 1 to 125 registers anywhere in the two regions
// below; each 32-bit value is its high word, then its low word.
//   0x8002-0x800B  PV, tSP, T_OP, wOP, wSP  (IEEE 754 floats)
//   0x8222-0x8223  m-A  (00 00 00 00 automatic, 00 01 00 00 manual)
// Writes (function 16) take exactly one value: tSP, T_OP or m-A.
class ControllerModel
{
public:
    enum class Mode { Automatic, Manual };

    enum ExceptionCode : quint8 {
        IllegalFunction = 0x01,
        IllegalDataAddress = 0x02,
        IllegalDataValue = 0x03,
        DeviceFailure = 0x04,
    };

    // Defaults give a furnace that settles within a few minutes: the PI
    // terms place the closed loop at about 20 s for the 60 s lag.
    struct Tuning
    {
        double ambient = 20.0; // °C
        double gain = 4.0; // °C of steady rise per % of output
        double timeConstant = 60.0; // s
        double rampRate = 10.0; // °C per minute for the working setpoint
        double kp = 0.75; // % per °C
        double ki = 0.0125; // % per °C·s
        double kd = 1.0; // % per °C/s, on the measurement
        // The furnace's own limits on how fast it heats and cools; 0: none.
        double maxHeatingRate = 0.0; // °C per minute
        double maxCoolingRate = 0.0; // °C per minute
    };

    struct Write
    {
        quint16 firstRegister = 0;
        quint32 pattern = 0;
    };

    // An accepted write with the simulated time it came at, for the tests to
    // check what a master sent.
    struct JournalEntry
    {
        double time = 0.0; // simulated seconds since the model was made
        quint16 firstRegister = 0;
        double value = 0.0; // the float, or 1 automatic, 2 manual for m-A
    };
    static constexpr int journalLimit = 10000; // the newest entries

    ControllerModel();
    explicit ControllerModel(const Tuning &tuning);

    // The slave address it answers (1 to 247); it hears no other.
    void setAddress(quint8 address) { m_address = address; }
    quint8 address() const { return m_address; }
    // Off: a read of more than one value's two registers is refused with
    // exception 02, as by a controller that serves its values one by one.
    void setBlockReads(bool served) { m_blockReads = served; }
    bool blockReads() const { return m_blockReads; }

    // The reply to one complete request frame, CRC included; nothing for a
    // damaged frame or one meant for another slave (broadcasts included).
    std::optional<QByteArray> processRequest(const QByteArray &frame);

    // Advances the process by simulated seconds.
    void step(double seconds);

    static QByteArray exceptionReply(quint8 function, quint8 code,
                                     quint8 address = modbus::slaveAddress);

    double processValue() const { return m_processValue; }
    double targetSetpoint() const { return m_targetSetpoint; }
    double workingSetpoint() const { return m_workingSetpoint; }
    double targetOutput() const { return m_targetOutput; }
    double workingOutput() const { return m_workingOutput; }
    Mode mode() const { return m_mode; }

    // Accepted writes only; a write answered by an exception changes nothing.
    std::optional<Write> lastWrite() const { return m_lastWrite; }
    quint64 writeCount() const { return m_writeCount; }
    const QList<JournalEntry> &journal() const { return m_journal; }
    double time() const { return m_time; }

    void setRateLimits(double maxHeatingRate, double maxCoolingRate);

    // The front panel and the furnace, outside the Modbus line: none of
    // these is a write of the journal.
    void setPanelSetpoint(double value);
    void setPanelMode(Mode mode);
    void setProcessValue(double value) { m_processValue = value; }
    // The heater gives at most this share of its power (elements failing).
    void setHeaterLimit(double percent) { m_heaterLimit = std::clamp(percent, 0.0, 100.0); }
    double heaterLimit() const { return m_heaterLimit; }

private:
    std::optional<quint32> readPattern(quint16 firstRegister) const;
    std::optional<quint16> registerValue(int address) const;
    std::optional<quint8> applyWrite(quint16 firstRegister, quint32 pattern);
    QByteArray readReply(const QByteArray &frame) const;
    QByteArray writeReply(const QByteArray &frame);
    void integrate(double seconds);

    Tuning m_tuning;
    quint8 m_address = modbus::slaveAddress;
    bool m_blockReads = true;
    double m_processValue;
    double m_targetSetpoint;
    double m_workingSetpoint;
    double m_targetOutput = 0.0;
    double m_workingOutput = 0.0;
    double m_integral = 0.0;
    Mode m_mode = Mode::Automatic;
    double m_heaterLimit = 100.0; // %
    std::optional<Write> m_lastWrite;
    quint64 m_writeCount = 0;
    QList<JournalEntry> m_journal;
    double m_time = 0.0;
};
