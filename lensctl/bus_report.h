#ifndef VV_LENSCTL_BUS_REPORT_H
#define VV_LENSCTL_BUS_REPORT_H

#include <string>

// Shows or withholds the frames on their way to the bus. show prints each one on standard
// output with its meaning; send false stands in for every transfer (a dry run).
void WatchFrames(bool show, bool send);

// The last frame handed to the bus, with its meaning ("f2 00 31  zoom in, speed 3").
const std::string& LastFrame();

// What the module makes of a frame, in words.
std::string FrameMeaning(const unsigned char* frame, unsigned length);

// One line on why a transfer failed and what to do about it, for the transport's status and
// errno on the device and address in use.
std::string BusFailure(unsigned char status, int error);

#endif
