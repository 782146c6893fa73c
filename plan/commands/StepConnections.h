/*
 * Collects Qt connections and disconnects them at the end of its scope, so one step's handlers do
 * not react during the next.
 */
#pragma once

#include <QList>
#include <QObject>

// Connections that last as long as one step.
class StepConnections
{
public:
    StepConnections() = default;
    // A copy's destructor would cut connections the original still needs.
    StepConnections(const StepConnections &) = delete;
    StepConnections &operator=(const StepConnections &) = delete;
    ~StepConnections()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    void operator<<(const QMetaObject::Connection &connection) { m_connections << connection; }

private:
    QList<QMetaObject::Connection> m_connections;
};
