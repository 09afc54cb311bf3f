#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real mosquitto broker on 127.0.0.1, on a port the system found free,
// with its configuration and persistence in a temporary directory that
// outlives stop() so that start() brings back the same broker, sessions
// and queued messages included. It runs as the directory's owner, so that
// it keeps access to it even when the tests run as root.
class MosquittoBroker
{
public:
    struct Tls
    {
        QString caFile;
        QString certFile;
        QString keyFile;
    };

    MosquittoBroker();
    ~MosquittoBroker();

    // Plain MQTT, or TLS only when tls is given. Fails the test when the
    // broker does not listen within a few seconds.
    void start();
    void startTls(const Tls &tls);
    // SIGTERM: mosquitto saves its persistence file on the way out.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString log() const;

private:
    void launch();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_config;
    std::unique_ptr<QProcess> m_process;
};

// A free TCP port on 127.0.0.1, as the system hands it out.
quint16 freeLocalPort();
