/*
 * Sends frames to a serial device in lock step: each goes out only after the previous one's reply
 * byte has arrived.
 */
#include "blocking_client.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int blocking_download(const char *device, const char *frames, int count, int size)
{
    int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B19200);
    /* With these two settings read() sleeps until one byte is there, with no time limit. */
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
    for (int i = 0; i < count; ++i) {
        const char *frame = frames + (long)i * size;
        char reply;
        if (write(fd, frame, (size_t)size) != size || read(fd, &reply, 1) != 1) {
            close(fd);
            return -1;
        }
    }
    close(fd);
    return 0;
}
