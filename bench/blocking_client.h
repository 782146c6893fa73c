#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The reference: a bare blocking client that writes each frame and reads one reply byte.
   frames holds count frames of size bytes each, back to back. Returns 0, or -1 on an error. */
int blocking_download(const char *device, const char *frames, int count, int size);

#ifdef __cplusplus
}
#endif
