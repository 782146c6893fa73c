#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class PrinterSession;

namespace publish {

class Publisher;

// A session's life as its station publishes it: the port it opened in the state, each change
// of the status, and the answer times every few seconds. Runs on the session's thread and only
// ever queues.
class SessionPublisher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAnswersEvery{5000};

    SessionPublisher(PrinterSession &session, Publisher &publisher,
                     std::chrono::milliseconds answersEvery = kAnswersEvery,
                     QObject *parent = nullptr);

private:
    void publishAnswers();

    PrinterSession &m_session;
    Publisher &m_publisher;
    QTimer m_answers;
    int m_lastStatus = -2; // none published yet
};

} // namespace publish
