#ifndef VV_CAMERA_SAY_H
#define VV_CAMERA_SAY_H

#include <cstdarg>
#include <cstdio>
#include <string>

// printf into a string, for the link's texts in words (a frame's meaning, a bus failure).
inline std::string Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Say(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

#endif
