/*
 * Lowers the process's soft file size limit while the object lives, leaving the hard limit alone
 * so it can be raised again.
 */
#include "support/Disk.h"

#include <csignal>

DiskFullAt::DiskFullAt(qint64 bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &m_before) != 0)
        return;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_before;
    limited.rlim_cur = rlim_t(bytes);
    m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

DiskFullAt::~DiskFullAt()
{
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, SIG_DFL);
}
