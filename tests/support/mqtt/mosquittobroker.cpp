/*
 * Runs a mosquitto process for a test on a free loopback port, with its configuration, log and
 * persistent data in one directory. startTls writes the configuration, then launch starts the
 * broker and returns once a TCP connection succeeds. The port and directory are members, so they
 * outlast stop(). A failed QtTest check only returns from the function it stands in, so the caller
 * carries on.
 */
#include "support/mqtt/mosquittobroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

quint16 freeLocalPort()
{
    // Port 0 lets the system choose; server gives the port up when it goes out of scope.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

MosquittoBroker::MosquittoBroker()
{
    m_port = freeLocalPort();
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void MosquittoBroker::start()
{
    startTls({});
}

void MosquittoBroker::startTls(const Tls &tls)
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_port != 0);
    // Started by root, the broker switches to the user named here, who must be able to write in
    // the directory: hence its owner.
    QString config = QStringLiteral("listener %1 127.0.0.1\n"
                                    "allow_anonymous true\n"
                                    "persistence true\n"
                                    "persistence_location %2/\n"
                                    "log_dest file %2/mosquitto.log\n"
                                    "log_type all\n"
                                    "user %3\n")
                             .arg(m_port)
                             .arg(m_dir.path(), QFileInfo(m_dir.path()).owner());
    if (!tls.certFile.isEmpty()) {
        config += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                          .arg(tls.caFile, tls.certFile, tls.keyFile);
    }
    m_config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    file.close();
    launch();
}

void MosquittoBroker::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), m_config});
    QVERIFY2(m_process->waitForStarted(5000), "mosquitto does not start");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return;
        // A broker that has exited fails here at once, with its log, instead of after the five
        // seconds.
        QVERIFY2(m_process->state() == QProcess::Running, qPrintable(log()));
        QTest::qWait(20);
    }
    QFAIL("mosquitto does not listen");
}

void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    // SIGTERM lets the broker save its persistent data; kill is for one still running five seconds
    // later.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_process.reset();
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}
