#ifndef VV_CAMERA_I2C_TRANSPORT_H
#define VV_CAMERA_I2C_TRANSPORT_H

// Command status shared by the transport and the command set.
enum : unsigned char {
    kStatusOk = 0x00,
    kStatusOpenFailed = 0x80,          // the bus device could not be opened
    kStatusSlaveSelectFailed = 0x81,   // opened, but the slave address was refused
    kStatusWriteFailed = 0x82,         // write failed or moved another byte count
    kStatusReadFailed = 0x83,          // read failed or delivered another byte count
    kStatusSelectorOutOfFamily = 0xFE  // command set: nothing was sent
};

constexpr const char* kBusDevice = "/dev/i2c-1";

extern int deviceAddress;  // 7-bit slave address of the camera module, not shifted
extern int file_i2c;       // descriptor of the bus device, meaningful only inside one transfer

// The device a transfer opens: kBusDevice unless a program points it at another bus.
extern const char* busDevicePath;
// errno of the call that failed in the last transfer; 0 after a success or a short count.
extern int lastTransportErrno;
// Sees each frame of a write before the bus is opened; returning false skips the transfer,
// which then reports success (a dry run). The panel sets none.
using FrameHook = bool (*)(const unsigned char* frame, unsigned char length);
extern FrameHook beforeEachWrite;

// Opens the bus and selects the camera module: 0 leaves the device open in file_i2c for the
// caller to close; 128 or 129 leave nothing open.
unsigned char OpenI2CBus();

// One framed write (register-address bytes, then data bytes): 0, 128, 129 or 130.
unsigned char WriteI2CData(unsigned char* registerAddress, unsigned char* data,
                           unsigned char registerAddressLength, unsigned char dataLength);

// One read of as many bytes as the matching write frame: 0, 128, 129 or 131.
unsigned char ReadI2CData(unsigned char* registerAddress, unsigned char* data,
                          unsigned char registerAddressLength, unsigned char dataLength);

#endif
