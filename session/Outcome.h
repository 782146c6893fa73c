#pragma once

#include "session/PrinterSession.h"

#include <QString>

// A download's end in words, as the operator reads it in the window's result line, in the line
// log and from labeller-cli: "ship.dwn: 40 of 40 frames answered in 3.1 s". Empty for a refused
// download.
QString downloadOutcome(const PrinterSession::DownloadReport &report);
// The download did not deliver the file whole and taken, and not by the operator's own choice:
// the window shows its outcome as a fault.
bool downloadFailed(const PrinterSession::DownloadReport &report);
// "the file ends at its Ctrl+Z at offset 120; not sent: 18 bytes after it (3 frames)"
QString endMarkWords(const printer::EndMark &mark);

// How far a download is, as the progress window and labeller-cli both tell it: per mille of the
// file; "24 of 40 frames answered" ("24 frames answered" for a file too long to count first);
// and the same with the time left once a share is done, "24 of 40 frames answered, 12 s left".
int permilleDone(const PrinterSession::DownloadProgress &progress);
QString framesAnsweredWords(const PrinterSession::DownloadProgress &progress);
QString progressWords(const PrinterSession::DownloadProgress &progress);

// "1 frame", "3 frames": count with one or many of a thing.
QString counted(qint64 count, const char *one, const char *many);
// "1 label sent", "3 labels sent".
QString labelsSent(int labels);
