#ifndef VV_CAMERA_FRAME_WORDS_H
#define VV_CAMERA_FRAME_WORDS_H

#include <string>

// What the module makes of a frame, in words, read from the command rows:
// "zoom in, speed 3", "white balance: red gain 12", "not a camera command".
std::string FrameMeaning(const unsigned char* frame, unsigned length);

// The frame's bytes as lensctl and the bus log show them: "f2 00 31".
std::string FrameHex(const unsigned char* frame, unsigned length);

#endif
