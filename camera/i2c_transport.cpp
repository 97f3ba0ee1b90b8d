#include "camera/i2c_transport.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int deviceAddress = 0x1E;
int file_i2c = 0;
const char* busDevicePath = kBusDevice;
int lastTransportErrno = 0;
FrameHook beforeEachWrite = nullptr;

namespace {

constexpr unsigned kFrameCapacity = 8;

// Lengths outside what a frame can hold count as one byte rather than being rejected.
unsigned char EffectiveRegisterAddressLength(unsigned char given) {
    return (given == 1 || given == 2) ? given : 1;
}

unsigned char EffectiveDataLength(unsigned char given) {
    return (given >= 1 && given <= 4) ? given : 1;
}

static_assert(2 + 4 <= kFrameCapacity, "the longest frame must fit the frame buffer");

// Both transfers: open and select, move the frame with one write or read, close. The open's
// failure as it is; else kStatusOk where exactly length bytes moved, and failed where not.
template <typename Move>
unsigned char Transfer(unsigned length, unsigned char failed, Move move) {
    const unsigned char opened = OpenI2CBus();
    if (opened != kStatusOk) {
        return opened;
    }
    const ssize_t moved = move();
    if (moved < 0) {
        lastTransportErrno = errno;
    }
    close(file_i2c);
    if (moved != static_cast<ssize_t>(length)) {
        return failed;
    }
    return kStatusOk;
}

}  // namespace

unsigned char OpenI2CBus() {
    lastTransportErrno = 0;
    file_i2c = open(busDevicePath, O_RDWR);
    if (file_i2c < 0) {
        lastTransportErrno = errno;
        return kStatusOpenFailed;
    }
    if (ioctl(file_i2c, I2C_SLAVE, deviceAddress) < 0) {
        lastTransportErrno = errno;
        close(file_i2c);
        return kStatusSlaveSelectFailed;
    }
    return kStatusOk;
}

unsigned char WriteI2CData(unsigned char* registerAddress, unsigned char* data,
                           unsigned char registerAddressLength, unsigned char dataLength) {
    const unsigned char a = EffectiveRegisterAddressLength(registerAddressLength);
    const unsigned char d = EffectiveDataLength(dataLength);
    unsigned char frame[kFrameCapacity] = {};
    std::memcpy(frame, registerAddress, a);
    std::memcpy(frame + a, data, d);
    if (beforeEachWrite != nullptr && !beforeEachWrite(frame, a + d)) {
        return kStatusOk;
    }

    return Transfer(a + d, kStatusWriteFailed, [&] { return write(file_i2c, frame, a + d); });
}

// The module defines no reply format, so the read is a plain combined read: the whole
// A + D bytes arrive in one read() and the last D of them are copied to the data area
// (the leading A bytes stand where a write frame carries the register address).
// The register address is not written first, and the caller's register bytes are untouched.
unsigned char ReadI2CData(unsigned char* registerAddress, unsigned char* data,
                          unsigned char registerAddressLength, unsigned char dataLength) {
    (void)registerAddress;
    const unsigned char a = EffectiveRegisterAddressLength(registerAddressLength);
    const unsigned char d = EffectiveDataLength(dataLength);
    unsigned char reply[kFrameCapacity] = {};
    const unsigned char status =
        Transfer(a + d, kStatusReadFailed, [&] { return read(file_i2c, reply, a + d); });
    if (status == kStatusOk) {
        std::memcpy(data, reply + a, d);
    }
    return status;
}
