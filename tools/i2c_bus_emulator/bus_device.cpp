#include "tools/i2c_bus_emulator/bus_device.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tools/camera_module/shared_module.h"
#include "tools/i2c_bus_emulator/emulator_log.h"
#include "tools/i2c_bus_emulator/frame_decoder.h"
#include "tools/libc_next/environment.h"
#include "tools/libc_next/libc_next.h"

namespace i2c_bus {

namespace {

constexpr int kMaxSevenBitAddress = 0x7F;
constexpr std::size_t kMaxMessage = 8192;  // the i2c-dev driver cuts longer reads and writes
constexpr int kMaxHandles = 64;            // bus descriptors open at the same time
constexpr std::size_t kDecodedCapacity = 128;
constexpr std::size_t kMaxSmbusBlock = I2C_SMBUS_BLOCK_MAX;
// What the Raspberry Pi's adapter offers: plain I2C and the SMBus transfers the I2C core builds
// from it, without packet error checking, which this bus does not compute.
constexpr unsigned long kFunctions = I2C_FUNC_I2C | (I2C_FUNC_SMBUS_EMUL & ~I2C_FUNC_SMBUS_PEC);

// Recursive because a signal handler's write (a self-pipe's, say) looks its descriptor up too,
// and may interrupt this thread while it holds the lock; a leaf, so nothing else waits inside.
std::recursive_mutex handleLock;
// A child forked while another thread held the lock would wait for it for ever.
const bool kForkLeavesLockFree = [] {
    pthread_atfork([] { handleLock.lock(); }, [] { handleLock.unlock(); },
                   [] { handleLock.unlock(); });
    return true;
}();
BusHandle handles[kMaxHandles];  // the first handleCount are in use
int handleCount = 0;
// Read without the lock so that descriptors of a process with no bus open pass untouched.
std::atomic<int> openHandles{0};
std::atomic<unsigned long> transferCount{0};
std::atomic_flag warnedHandles = ATOMIC_FLAG_INIT;

int IndexOf(int fd) {
    for (int i = 0; i < handleCount; ++i) {
        if (handles[i].fd == fd) {
            return i;
        }
    }
    return -1;
}

void RemoveAt(int i) {
    handles[i] = handles[--handleCount];
    openHandles.store(handleCount, std::memory_order_release);
}

bool Register(const BusHandle& h) {
    std::lock_guard<std::recursive_mutex> hold(handleLock);
    int i = IndexOf(h.fd);
    if (i < 0 && handleCount < kMaxHandles) {
        i = handleCount++;
    }
    if (i >= 0) {
        handles[i] = h;
        openHandles.store(handleCount, std::memory_order_release);
    }
    return i >= 0;
}

bool Identify(int fd, dev_t* device, ino64_t* inode) {
    struct stat64 st;
    if (fstat64(fd, &st) != 0) {
        return false;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

bool StillOurs(const BusHandle& h) {
    dev_t device;
    ino64_t inode;
    return Identify(h.fd, &device, &inode) && device == h.device && inode == h.inode;
}

// fd's entry, copied (and removed where asked) under the lock; false when fd has none.
bool CopyEntry(int fd, BusHandle* copy, bool remove) {
    std::lock_guard<std::recursive_mutex> hold(handleLock);
    const int i = IndexOf(fd);
    if (i < 0) {
        return false;
    }
    *copy = handles[i];
    if (remove) {
        RemoveAt(i);
    }
    return true;
}

void SetAddress(const BusHandle& h, int address) {
    std::lock_guard<std::recursive_mutex> hold(handleLock);
    const int i = IndexOf(h.fd);
    if (i >= 0 && handles[i].inode == h.inode) {
        handles[i].address = address;
    }
}

const char* OpenDirection(const BusHandle& h) {
    return h.accessMode == O_RDONLY ? "read" : "write";
}

// ---- Messages on the wire ----------------------------------------------------------------

// No module answers at any other address; the Pi's adapter reports that as EREMOTEIO. A write
// before any slave select goes to address 0, as in the kernel, and is not answered.
bool Answers(const BusHandle& h, int address) {
    return address == kModuleAddress && h.fault != Fault::kNak;
}

struct Outcome {
    std::size_t moved;
    int error;  // 0, or what the transfer fails with
};

// One write message to address, as the module takes it; every frame it acknowledges whole goes
// to the camera module model, which ignores what it does not know.
Outcome WireWrite(const BusHandle& h, int address, const unsigned char* bytes, std::size_t n) {
    char decoded[kDecodedCapacity];
    DescribeCameraFrame(bytes, n, decoded, sizeof decoded);
    LoggedTransfer line{h.transfer, address, "write", bytes, n, FaultResult(Fault::kNone), decoded};
    Outcome outcome{n, 0};
    if (!Answers(h, address)) {
        line.result = FaultResult(Fault::kNak);
        outcome = {0, EREMOTEIO};
    } else if (h.fault == Fault::kShortWrite && n > 0) {
        line.result = FaultResult(Fault::kShortWrite);
        outcome = {n - 1, 0};
    } else {
        camera_module::ProcessModule().Apply(bytes, n);
    }
    LogTransfer(h.log, line);
    return outcome;
}

// One read message from address: the module defines no reply, so it answers with zero bytes.
Outcome WireRead(const BusHandle& h, int address, unsigned char* buffer, std::size_t asked) {
    std::size_t n = asked;
    const char* result = FaultResult(Fault::kNone);
    int error = 0;
    if (!Answers(h, address)) {
        result = FaultResult(Fault::kNak);
        error = EREMOTEIO;
        n = 0;
    } else if (h.fault == Fault::kReadFail) {
        result = FaultResult(Fault::kReadFail);
        error = EIO;
        n = 0;
    } else if (h.fault == Fault::kShortRead && n > 0) {
        result = FaultResult(Fault::kShortRead);
        --n;
    }
    if (n > 0) {
        std::memset(buffer, 0, n);
    }
    char decoded[kDecodedCapacity];
    std::snprintf(decoded, sizeof decoded, "read of %zu bytes", asked);
    LogTransfer(h.log, {h.transfer, address, "read", buffer, n, result, decoded});
    return {n, error};
}

// In a combined transfer a message cut short fails the whole transfer: a write as the adapter
// reports a missing acknowledge, a read as an I/O error.
int CombinedFailure(const Outcome& o, std::size_t asked, bool read) {
    if (o.error != 0) {
        return o.error;
    }
    return o.moved == asked ? 0 : (read ? EIO : EREMOTEIO);
}

// ---- I2C_RDWR: several messages, each with its own address, in one transfer ---------------

int CombinedTransfer(const BusHandle& h, i2c_rdwr_ioctl_data* data) {
    if (data == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (data->msgs == nullptr || data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
        const i2c_msg& m = data->msgs[i];
        if (m.len > kMaxMessage || (m.flags & I2C_M_TEN) != 0) {
            errno = EINVAL;
            return -1;
        }
        if (m.len > 0 && m.buf == nullptr) {
            errno = EFAULT;
            return -1;
        }
    }
    for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
        const i2c_msg& m = data->msgs[i];
        const bool read = (m.flags & I2C_M_RD) != 0;
        const Outcome o =
            read ? WireRead(h, m.addr, m.buf, m.len) : WireWrite(h, m.addr, m.buf, m.len);
        if (const int error = CombinedFailure(o, m.len, read); error != 0) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(data->nmsgs);
}

// ---- I2C_SMBUS: the SMBus transfers, made of plain messages as the I2C core does ----------

// Sends out (when outLength is not 0) and then reads inLength bytes (when not 0) into in, at the
// selected address; 0 or the error.
int WriteThenRead(const BusHandle& h, const unsigned char* out, std::size_t outLength,
                  unsigned char* in, std::size_t inLength) {
    if (outLength > 0) {
        const Outcome o = WireWrite(h, h.address, out, outLength);
        if (const int error = CombinedFailure(o, outLength, false); error != 0) {
            return error;
        }
    }
    if (inLength > 0) {
        return CombinedFailure(WireRead(h, h.address, in, inLength), inLength, true);
    }
    return 0;
}

int SmbusTransfer(const BusHandle& h, const i2c_smbus_ioctl_data* request) {
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const bool read = request->read_write == I2C_SMBUS_READ;
    if (!read && request->read_write != I2C_SMBUS_WRITE) {
        errno = EINVAL;
        return -1;
    }
    i2c_smbus_data* data = request->data;
    const bool needsData =
        request->size != I2C_SMBUS_QUICK && !(request->size == I2C_SMBUS_BYTE && !read);
    if (needsData && data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const unsigned char command = request->command;
    unsigned char out[kMaxSmbusBlock + 2] = {command};
    unsigned char in[kMaxSmbusBlock] = {};
    int error = 0;
    switch (request->size) {
        case I2C_SMBUS_QUICK:  // the address alone, in the direction asked
            error = (read ? WireRead(h, h.address, in, 0) : WireWrite(h, h.address, out, 0)).error;
            break;
        case I2C_SMBUS_BYTE:
            error =
                read ? WriteThenRead(h, out, 0, &data->byte, 1) : WriteThenRead(h, out, 1, in, 0);
            break;
        case I2C_SMBUS_BYTE_DATA:
            out[1] = data->byte;
            error =
                read ? WriteThenRead(h, out, 1, &data->byte, 1) : WriteThenRead(h, out, 2, in, 0);
            break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL: {
            out[1] = static_cast<unsigned char>(data->word & 0xFF);
            out[2] = static_cast<unsigned char>(data->word >> 8);
            const bool reply = read || request->size == I2C_SMBUS_PROC_CALL;
            const bool sendsWord = !read || request->size == I2C_SMBUS_PROC_CALL;
            error = WriteThenRead(h, out, sendsWord ? 3 : 1, in, reply ? 2 : 0);
            if (reply && error == 0) {
                data->word = static_cast<std::uint16_t>(in[0] | in[1] << 8);
            }
            break;
        }
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA: {
            // The Pi's adapter cannot read a block whose length the device sends first.
            if (read && request->size == I2C_SMBUS_BLOCK_DATA) {
                errno = EOPNOTSUPP;
                return -1;
            }
            std::size_t length = data->block[0];
            if (read && request->size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
                length = kMaxSmbusBlock;
            }
            if (length == 0 || length > kMaxSmbusBlock) {
                errno = EINVAL;
                return -1;
            }
            if (read) {
                error = WriteThenRead(h, out, 1, &data->block[1], length);
                data->block[0] = static_cast<unsigned char>(length);
                break;
            }
            // A block write carries its length on the wire only in the SMBus form.
            const std::size_t lead = request->size == I2C_SMBUS_BLOCK_DATA ? 2 : 1;
            out[1] = static_cast<unsigned char>(length);
            std::memcpy(out + lead, &data->block[1], length);
            error = WriteThenRead(h, out, lead + length, in, 0);
            break;
        }
        default:  // the block process call, and sizes that do not exist
            errno = request->size == I2C_SMBUS_BLOCK_PROC_CALL ? EOPNOTSUPP : EINVAL;
            return -1;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

bool IsBusPath(const char* path) { return path != nullptr && std::strcmp(path, kBusPath) == 0; }

int OpenBus(int flags) {
    BusHandle h;
    h.transfer = transferCount.fetch_add(1) + 1;
    const Settings settings = ReadSettings(h.transfer);
    h.fault = settings.fault;
    h.log = OpenLog(settings);
    h.accessMode = flags & O_ACCMODE;

    if (h.fault == Fault::kNoDevice) {
        LogTransfer(h.log, {h.transfer, h.address, OpenDirection(h), nullptr, 0,
                            FaultResult(Fault::kNoDevice), "nothing sent"});
        h.log.Close();
        errno = ENOENT;
        return -1;
    }
    // A real descriptor, so that close, dup and descriptor counts behave naturally.
    h.fd = memfd_create("i2c-1", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
    if (h.fd < 0 || !Identify(h.fd, &h.device, &h.inode) || !Register(h)) {
        const int error = h.fd < 0 ? errno : EMFILE;
        if (h.fd >= 0) {
            libc_next::WarnOnce(warnedHandles,
                                " i2c bus emulator: too many bus descriptors open\n");
            libc_next::Close(h.fd);
        }
        h.log.Close();
        errno = error;
        return -1;
    }
    return h.fd;
}

bool LookUp(int fd, BusHandle* copy) {
    if (fd < 0 || openHandles.load(std::memory_order_acquire) == 0) {
        return false;
    }
    if (!CopyEntry(fd, copy, false)) {
        return false;
    }
    if (!StillOurs(*copy)) {
        DropIfStale(fd);
        return false;
    }
    return true;
}

// A bus descriptor closed behind our back (fclose, close_range) leaves a stale entry: it is
// dropped without closing its log descriptor, whose number may belong to someone else now.
// handleLock is a leaf: the descriptor is checked outside it, since fstat may pass through the
// video device's emulator, whose own lock is held around calls that come back here.
void DropIfStale(int fd) {
    if (openHandles.load(std::memory_order_acquire) == 0) {
        return;
    }
    BusHandle h;
    if (!CopyEntry(fd, &h, false) || StillOurs(h)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(handleLock);
    const int i = IndexOf(fd);
    if (i >= 0 && handles[i].inode == h.inode && handles[i].device == h.device) {
        RemoveAt(i);
    }
}

void ForgetBus(int fd) {
    if (fd < 0 || openHandles.load(std::memory_order_acquire) == 0) {
        return;
    }
    BusHandle h;
    if (CopyEntry(fd, &h, true) && StillOurs(h)) {
        h.log.Close();
    }
}

int BusIoctl(const BusHandle& h, unsigned long request, void* argument) {
    switch (request) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            const auto address = reinterpret_cast<std::uintptr_t>(argument);
            if (address > kMaxSevenBitAddress) {
                errno = EINVAL;
                return -1;
            }
            // Forcing takes an address even from a driver that holds it, as in the kernel.
            if (request == I2C_SLAVE && h.fault == Fault::kBusy) {
                LogTransfer(h.log, {h.transfer, static_cast<int>(address), OpenDirection(h),
                                    nullptr, 0, FaultResult(Fault::kBusy), "nothing sent"});
                errno = EBUSY;
                return -1;
            }
            SetAddress(h, static_cast<int>(address));
            return 0;
        }
        case I2C_FUNCS:
            if (argument == nullptr) {
                errno = EFAULT;
                return -1;
            }
            *static_cast<unsigned long*>(argument) = kFunctions;
            return 0;
        case I2C_RDWR:
            return CombinedTransfer(h, static_cast<i2c_rdwr_ioctl_data*>(argument));
        case I2C_SMBUS:
            return SmbusTransfer(h, static_cast<const i2c_smbus_ioctl_data*>(argument));
        case I2C_TENBIT:
            // Seven-bit addresses only, as on the Pi's adapter.
            if (argument != nullptr) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        case I2C_RETRIES:
        case I2C_TIMEOUT:
            return 0;  // nothing on this bus ever needs a retry or times out
        default:
            errno = ENOTTY;
            return -1;
    }
}

ssize_t BusWrite(const BusHandle& h, const void* buffer, std::size_t count) {
    if (h.accessMode == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    const std::size_t n = count < kMaxMessage ? count : kMaxMessage;
    const Outcome o = WireWrite(h, h.address, static_cast<const unsigned char*>(buffer), n);
    if (o.error != 0) {
        errno = o.error;
        return -1;
    }
    return static_cast<ssize_t>(o.moved);
}

ssize_t BusRead(const BusHandle& h, void* buffer, std::size_t count) {
    if (h.accessMode == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    const std::size_t asked = count < kMaxMessage ? count : kMaxMessage;
    const Outcome o = WireRead(h, h.address, static_cast<unsigned char*>(buffer), asked);
    if (o.error != 0) {
        errno = o.error;
        return -1;
    }
    return static_cast<ssize_t>(o.moved);
}

}  // namespace i2c_bus
