#include "tools/camera_module/shared_module.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tools/libc_next/libc_next.h"

namespace camera_module {

namespace {

constexpr char kMagic[8] = {'V', 'V', 'C', 'A', 'M', 'M', 'O', 'D'};
// Goes up with every change of ModuleState's layout or of what its fields mean.
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kStateWords = (sizeof(ModuleState) + 7) / 8;
constexpr char kProductFolder[] = "vezevizevovar";
constexpr char kFileName[] = "camera-module";
constexpr char kFallbackPrefix[] = "/tmp/vezevizevovar-camera-module-";
// A writer that holds the file this long has died half-way; the next one takes over.
constexpr std::uint64_t kDeadWriterNs = 1000000000;
constexpr int kCreateTries = 8;

}  // namespace

// The file: a fixed header, then the state as 64-bit words, each read and written whole, under
// a sequence lock. The sequence is odd while a writer is at work; taking it from even to odd is
// also what keeps writers of several processes apart. Readers copy the words and retry when the
// sequence was odd or moved meanwhile, so they never see half of an update and never block a
// writer.
struct SharedFile {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;       // of the whole file
    std::uint32_t stateSize;  // sizeof(ModuleState)
    std::uint32_t reserved;
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> streamer;  // pid of the process that owns the video queue, or 0
    std::uint64_t reserved2[3];
    std::atomic<std::uint64_t> words[kStateWords];
};

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the sequence lock needs 64-bit atomics that work between processes");
static_assert(offsetof(SharedFile, words) == 64, "SharedFile layout");
static_assert(std::is_standard_layout_v<SharedFile>, "SharedFile layout");

// What makes a file unusable, for the one line on stderr.
struct Refusal {
    const char* reason = nullptr;
    int error = 0;
};

void WarnOnce(const std::string& path, const Refusal& refusal) {
    static std::atomic_flag warned = ATOMIC_FLAG_INIT;
    if (warned.test_and_set()) {
        return;
    }
    std::string line = " camera module: cannot use the state file " + path + " (" + refusal.reason;
    if (refusal.error != 0) {
        line += std::string(": ") + std::strerror(refusal.error);
    }
    line += "); this program keeps a module of its own\n";
    const int saved = errno;
    libc_next::Write(STDERR_FILENO, line.data(), line.size());
    errno = saved;
}

void StoreState(SharedFile* f, const ModuleState& state) {
    std::uint64_t words[kStateWords] = {};
    std::memcpy(words, &state, sizeof state);
    for (std::size_t i = 0; i < kStateWords; ++i) {
        f->words[i].store(words[i], std::memory_order_relaxed);
    }
}

ModuleState LoadWords(const SharedFile* f) {
    std::uint64_t words[kStateWords];
    for (std::size_t i = 0; i < kStateWords; ++i) {
        words[i] = f->words[i].load(std::memory_order_relaxed);
    }
    // A flag byte other than 0 or 1 is not a valid bool: make it one before it becomes one.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(words);
    for (const std::size_t offset :
         {offsetof(ModuleState, manualExposure), offsetof(ModuleState, wdrOn),
          offsetof(ModuleState, dnrOn), offsetof(ModuleState, mirror), offsetof(ModuleState, flip),
          offsetof(ModuleState, freeze), offsetof(ModuleState, stabilizerOn)}) {
        bytes[offset] = bytes[offset] != 0;
    }
    ModuleState state;
    std::memcpy(&state, words, sizeof state);
    return state;
}

void Initialize(SharedFile* f) {
    std::memcpy(f->magic, kMagic, sizeof kMagic);
    f->version = kVersion;
    f->size = sizeof(SharedFile);
    f->stateSize = sizeof(ModuleState);
    f->sequence.store(0, std::memory_order_relaxed);
    StoreState(f, PowerOnState());
}

SharedFile* MapDescriptor(int fd) {
    void* memory =
        libc_next::Mmap(nullptr, sizeof(SharedFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<SharedFile*>(memory);
}

bool Owned(int fd, Refusal* refusal) {
    struct stat st {};
    if (libc_next::FStat(fd, &st) != 0) {
        *refusal = {"cannot look at it", errno};
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *refusal = {"not a regular file"};
        return false;
    }
    if (st.st_uid != geteuid()) {
        *refusal = {"owned by another user"};
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) != sizeof(SharedFile)) {
        *refusal = {static_cast<std::size_t>(st.st_size) < sizeof(SharedFile)
                        ? "truncated"
                        : "of another size, from another version"};
        return false;
    }
    return true;
}

// Makes a complete file under a name of its own and links it into place, so that no process
// ever maps a half-made one; a process that loses the race to link uses the winner's file.
int Create(int dirFd, const std::string& name, Refusal* refusal) {
    // Unique among the threads of this process too; one left behind by a crash is skipped.
    static std::atomic<unsigned> attempts{0};
    std::string temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kCreateTries; ++tries) {
        temporary = name + ".new." + std::to_string(getpid()) + "." + std::to_string(attempts++);
        fd = libc_next::OpenAt(dirFd, temporary.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *refusal = {"cannot create it", errno};
        return -1;
    }
    SharedFile* f = nullptr;
    if (ftruncate(fd, sizeof(SharedFile)) == 0 && (f = MapDescriptor(fd)) != nullptr) {
        Initialize(f);
        munmap(f, sizeof(SharedFile));
    }
    const bool linked =
        f != nullptr && linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0) == 0;
    const int error = errno;  // of ftruncate, mmap or linkat, whichever failed
    unlinkat(dirFd, temporary.c_str(), 0);
    libc_next::Close(fd);
    if (f == nullptr || (!linked && error != EEXIST)) {
        *refusal = {"cannot create it", error};
        return -1;
    }
    return libc_next::OpenAt(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
}

SharedFile* MapStateFile(const std::string& path, bool makeFolder, Refusal* refusal) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *refusal = {"no file name"};
        return nullptr;
    }
    if (makeFolder && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *refusal = {"cannot make its folder", errno};
        return nullptr;
    }
    const int dirFd = libc_next::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) {
        *refusal = {"cannot open its folder", errno};
        return nullptr;
    }
    int fd = libc_next::OpenAt(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = Create(dirFd, name, refusal);
    } else if (fd < 0) {
        *refusal = {"cannot open it", errno};
    }
    libc_next::Close(dirFd);
    if (fd < 0) {
        return nullptr;
    }
    SharedFile* f = Owned(fd, refusal) ? MapDescriptor(fd) : nullptr;
    if (f == nullptr && refusal->reason == nullptr) {
        *refusal = {"cannot map it", errno};
    }
    libc_next::Close(fd);
    if (f == nullptr) {
        return nullptr;
    }
    if (std::memcmp(f->magic, kMagic, sizeof kMagic) != 0) {
        *refusal = {"not a camera module state file"};
    } else if (f->version != kVersion || f->size != sizeof(SharedFile) ||
               f->stateSize != sizeof(ModuleState)) {
        *refusal = {"from another version"};
    } else {
        return f;
    }
    munmap(f, sizeof(SharedFile));
    return nullptr;
}

SharedFile* PrivateFile() {
    void* memory = libc_next::Mmap(nullptr, sizeof(SharedFile), PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto* f = static_cast<SharedFile*>(memory);
    Initialize(f);
    return f;
}

void Pause(unsigned spins) {
    if (spins > 64) {
        sched_yield();
    }
}

// Takes the sequence from even to odd: the write lock. Returns the odd value now held.
std::uint64_t BeginWrite(SharedFile* f) {
    std::uint64_t seen = f->sequence.load(std::memory_order_relaxed);
    std::uint64_t seenSinceNs = 0;
    for (unsigned spins = 0;; ++spins) {
        if (seen % 2 == 0) {
            if (f->sequence.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                std::atomic_thread_fence(std::memory_order_release);
                return seen + 1;
            }
            continue;
        }
        // Odd: another writer is at work. One that stays so has died mid-write.
        const std::uint64_t nowNs = MonotonicNowNs();
        if (seenSinceNs == 0) {
            seenSinceNs = nowNs;
        } else if (nowNs - seenSinceNs > kDeadWriterNs &&
                   f->sequence.compare_exchange_strong(seen, seen + 2, std::memory_order_acquire)) {
            std::atomic_thread_fence(std::memory_order_release);
            return seen + 2;
        }
        Pause(spins);
        const std::uint64_t now = f->sequence.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            seenSinceNs = 0;
        }
    }
}

void EndWrite(SharedFile* f, std::uint64_t held) {
    // Fails only where another writer took over after kDeadWriterNs; the sequence is then its.
    f->sequence.compare_exchange_strong(held, held + 1, std::memory_order_release,
                                        std::memory_order_relaxed);
}

ModuleState ReadConsistent(const SharedFile* f) {
    const std::uint64_t startNs = MonotonicNowNs();
    for (unsigned spins = 0;; ++spins) {
        const std::uint64_t before = f->sequence.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            const ModuleState state = LoadWords(f);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (f->sequence.load(std::memory_order_relaxed) == before) {
                return state;
            }
        } else if (spins > 64 && MonotonicNowNs() - startNs > kDeadWriterNs) {
            return LoadWords(f);  // a dead writer's leftovers; At() keeps them in range
        }
        Pause(spins);
    }
}

}  // namespace

std::string StateFilePath() {
    const char* variable = std::getenv(kStateFileVariable);
    if (variable != nullptr && variable[0] != '\0') {
        return variable;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string(runtime) + "/" + kProductFolder + "/" + kFileName;
    }
    return kFallbackPrefix + std::to_string(geteuid());
}

SharedModule::SharedModule(const std::string& path) : path_(path) {
    // Only the default place under the runtime folder has a folder of ours to make.
    const char* variable = std::getenv(kStateFileVariable);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool makeFolder = path_.empty() && (variable == nullptr || variable[0] == '\0') &&
                            runtime != nullptr && runtime[0] != '\0';
    if (path_.empty()) {
        path_ = StateFilePath();
    }
    Refusal refusal;
    file_ = MapStateFile(path_, makeFolder, &refusal);
    shared_ = file_ != nullptr;
    if (!shared_) {
        WarnOnce(path_, refusal);
        file_ = PrivateFile();
    }
}

SharedModule::~SharedModule() {
    if (file_ != nullptr) {
        munmap(file_, sizeof(SharedFile));
    }
}

bool SharedModule::Apply(const std::uint8_t* frame, std::size_t length) {
    return Apply(frame, length, MonotonicNowNs());
}

bool SharedModule::Apply(const std::uint8_t* frame, std::size_t length, std::uint64_t nowNs) {
    if (file_ == nullptr) {
        return false;
    }
    const std::uint64_t held = BeginWrite(file_);
    ModuleState state = LoadWords(file_);
    const bool known = ApplyFrame(state, frame, length, nowNs);
    if (known) {
        StoreState(file_, state);
    }
    EndWrite(file_, held);
    return known;
}

ModuleState SharedModule::Read() const {
    return file_ != nullptr ? ReadConsistent(file_) : PowerOnState();
}

ModuleView SharedModule::View() const { return View(MonotonicNowNs()); }

ModuleView SharedModule::View(std::uint64_t nowNs) const {
    return camera_module::View(Read(), nowNs);
}

namespace {

bool Alive(std::uint64_t pid) {
    return pid != 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

bool SharedModule::ClaimStreamer(std::uint32_t pid) {
    if (file_ == nullptr) {
        return true;
    }
    std::uint64_t owner = file_->streamer.load();
    for (;;) {
        if (owner == pid) {
            return true;
        }
        const int saved = errno;
        const bool taken = Alive(owner);
        errno = saved;
        if (taken) {
            return false;
        }
        if (file_->streamer.compare_exchange_weak(owner, pid)) {
            return true;
        }
    }
}

void SharedModule::ReleaseStreamer(std::uint32_t pid) {
    std::uint64_t owner = pid;
    if (file_ != nullptr) {
        file_->streamer.compare_exchange_strong(owner, 0);
    }
}

std::uint32_t SharedModule::Streamer() const {
    if (file_ == nullptr) {
        return 0;
    }
    const std::uint64_t owner = file_->streamer.load();
    const int saved = errno;
    const bool alive = Alive(owner);
    errno = saved;
    return alive ? static_cast<std::uint32_t>(owner) : 0;
}

bool SharedModule::IsShared() const { return shared_; }

const std::string& SharedModule::Path() const { return path_; }

SharedModule& ProcessModule() {
    // Built in static storage and never destroyed: other libraries' destructors and atexit
    // handlers may still send frames or draw pictures.
    alignas(SharedModule) static unsigned char storage[sizeof(SharedModule)];
    static SharedModule* module = new (storage) SharedModule();
    return *module;
}

}  // namespace camera_module
