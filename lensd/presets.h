#ifndef VV_LENSD_PRESETS_H
#define VV_LENSD_PRESETS_H

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preset.h"

// The named presets, defined once for every front (HTTP, the page, MQTT): kept in order (the
// first nine are the slots 1 to 9), stored in one file under the state directory and written
// whole on each change, so they survive restarts. Safe to call from any thread.
class Presets {
  public:
    static constexpr std::size_t kMost = 100;
    static constexpr const char* kFileName = "presets.json";

    // 1 to 32 characters from [A-Za-z0-9_-]: safe in a URL's path and an MQTT topic.
    static bool ValidName(const std::string& name);

    explicit Presets(std::string stateDirectory);

    // Reads the file; none is no presets. False with *error for a file that is not ours.
    bool Load(std::string* error);

    std::vector<Preset> List() const;
    // Where the name stands in the list, from 1; 0 for none.
    std::size_t Slot(const std::string& name) const;
    // The preset and its slot; false for none of that name.
    bool Get(const std::string& name, Preset* preset, std::size_t* slot) const;

    enum class Outcome { kNew, kReplaced, kDone, kUnknown, kExists, kBadName, kNothingKnown, kFull, kFailed };

    // Saves what told knows under the name, replacing a preset of that name in its place.
    Outcome Save(const std::string& name, const control::ToldState& told, Preset* saved, std::string* error);
    Outcome Rename(const std::string& from, const std::string& to, std::string* error);
    Outcome Delete(const std::string& name, std::string* error);
    // The operator-language lines that tell the module the preset again; nullopt for none.
    std::optional<std::vector<std::string>> Recall(const std::string& name) const;

  private:
    // Writes the list as it would be; only a list that reached the disk replaces the one here.
    bool Store(std::vector<Preset> presets, std::string* error);
    std::vector<Preset>::const_iterator Find(const std::string& name) const;

    const std::string path_;
    mutable std::mutex mutex_;
    std::vector<Preset> presets_;
};

#endif
