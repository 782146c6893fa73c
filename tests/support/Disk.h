#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// A disk that fills at a given size, for the files this process writes from now on: a write past
// bytes fails with EFBIG, as one on a full disk fails, instead of ending the process (SIGXFSZ is
// ignored meanwhile). Undone when destroyed.
class DiskFullAt
{
public:
    explicit DiskFullAt(qint64 bytes);
    ~DiskFullAt();
    DiskFullAt(const DiskFullAt &) = delete;
    DiskFullAt &operator=(const DiskFullAt &) = delete;

    // Whether the limit is in force.
    bool isSet() const { return m_set; }

private:
    rlimit m_before{};
    bool m_set = false;
};
