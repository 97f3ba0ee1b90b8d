#ifndef VV_CAMERA_MODULE_SHARED_MODULE_H
#define VV_CAMERA_MODULE_SHARED_MODULE_H

// The one camera module that every emulator on the machine talks to: its state lives in a small
// memory-mapped file, so the bus emulator in the panel (or in i2c-tools) and the video device
// emulator in the viewer (or in ffmpeg) see the same module, and the module keeps its state
// while no program runs. Where the file cannot be used, the module is private to the process
// and says so once on standard error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/camera_module/module_state.h"

namespace camera_module {

// Points the state file elsewhere than the default place, e.g. for a test of its own.
constexpr char kStateFileVariable[] = "CAMERA_MODULE_STATE";

// The state file to use: $CAMERA_MODULE_STATE, else $XDG_RUNTIME_DIR/vezevizevovar/camera-module,
// else /tmp/vezevizevovar-camera-module-<uid>.
std::string StateFilePath();

struct SharedFile;

class SharedModule {
  public:
    // Maps the file at path (created with the module at power-on where missing); an empty path
    // means StateFilePath(). On failure the module is private and one line goes to stderr.
    explicit SharedModule(const std::string& path = std::string());
    ~SharedModule();
    SharedModule(const SharedModule&) = delete;
    SharedModule& operator=(const SharedModule&) = delete;

    // Applies one frame as written now (or at nowNs); returns whether the module knew it.
    bool Apply(const std::uint8_t* frame, std::size_t length);
    bool Apply(const std::uint8_t* frame, std::size_t length, std::uint64_t nowNs);

    // The state as last written, never half of an update; motions not worked out.
    ModuleState Read() const;
    // The state and the figures for drawing at nowNs (default: now).
    ModuleView View() const;
    ModuleView View(std::uint64_t nowNs) const;

    // The one process that may stream from the camera, as a driver lets one file handle own
    // its buffer queue: a claim succeeds for the owner itself or where the owner has ended (or
    // there is none), and fails while another process that is alive holds it. Streamer() is
    // the owner's pid, 0 for none, for whoever reports which program has the camera.
    bool ClaimStreamer(std::uint32_t pid);
    void ReleaseStreamer(std::uint32_t pid);
    std::uint32_t Streamer() const;

    // False when the module is private to this process.
    bool IsShared() const;
    const std::string& Path() const;

  private:
    std::string path_;
    SharedFile* file_ = nullptr;  // the mapped file, or an anonymous mapping when private
    bool shared_ = false;
};

// The module this process's emulators share, opened on first use and kept for the process's
// lifetime (never destroyed, so that calls from other libraries' destructors still work).
SharedModule& ProcessModule();

}  // namespace camera_module

#endif
