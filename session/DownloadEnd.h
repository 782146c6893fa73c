#pragma once

#include <QObject>

// How a format download ended. The frame exchange ends with some of these and the session
// reports them all; kept apart from both, so that the exchange needs nothing of the session.
namespace session {
Q_NAMESPACE

enum class DownloadEnd {
    Refused, // a download runs already, or the port is closed
    Declined, // the printer read as offline and the operator chose not to download
    FileProblem, // no such file, or not a regular file
    NoFrame, // the file holds no frame: nothing was sent
    EmptyWaitAbandoned, // the operator gave up waiting for an empty printer
    Finished, // every frame answered
    Cancelled, // Cancel, Disconnect or closing the window
    Unanswered, // the operator did not retry an unanswered frame
    PortLost,
    Failed, // the file could not be read, or a frame could not be written
    FileChanged, // the file changed while it was sent: the rest is not the file that was begun
};
Q_ENUM_NS(DownloadEnd)

// A frame the printer answered with a fault ("Format Problem"): answered all the same, so the
// next frame went, but not taken.
struct FaultAnswer
{
    int frame = 0;
    quint8 reply = 0;
};

} // namespace session
