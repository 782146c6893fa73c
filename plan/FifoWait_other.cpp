// Where the file system has no FIFOs: a plan is read as it stands, and no output is waited for.
#include "plan/FifoWait.h"

namespace fifo {

std::optional<QByteArray> readPlan(const QString &path, const TerminationSignals &, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

bool waitForReader(const QString &, const TerminationSignals &, std::unique_ptr<QFile> &, QString &)
{
    return true;
}

} // namespace fifo
