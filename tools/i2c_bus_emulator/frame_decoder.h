#ifndef VV_I2C_FRAME_DECODER_H
#define VV_I2C_FRAME_DECODER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes what the camera module makes of one written frame, in plain words, into text
 * (always terminated when capacity is not 0); returns the length of the words. */
size_t DescribeCameraFrame(const unsigned char *frame, size_t length, char *text, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
