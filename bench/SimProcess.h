#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

// The simulated labeller as a process of its own, so that only the client is measured.
class SimProcess
{
public:
    explicit SimProcess(QStringList options)
    {
        options << QStringLiteral("--quiet");
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim"),
                        options);
        if (!m_process.waitForReadyRead(5000))
            qFatal("the simulator did not start");
        device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~SimProcess()
    {
        m_process.write("quit\n");
        m_process.waitForFinished(2000);
    }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    QString device;

private:
    QProcess m_process;
};
