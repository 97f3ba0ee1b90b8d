/*
 * Keeps the named presets in memory and in one file, with mutex_ guarding the list. A change is
 * made on a copy of presets_, which Store writes to the file and only then puts in place, so a
 * failed write leaves the list as it was. Find and Store expect mutex_ to be held and must not
 * lock it, as one thread cannot lock a std::mutex twice. Load has to come before the first change,
 * or that change would write a file without the older presets.
 */
#include "presets.h"

#include <algorithm>

#include "api_json.h"
#include "atomic_file.h"
#include "control/told_script.h"

namespace {
constexpr std::size_t kLongestName = 32;
}  // namespace

control::ToldState PresetSettings(const control::ToldState& told) {
    control::ToldState settings = told;
    settings.zoomMode.reset();
    settings.zoomSpeed.reset();
    settings.focusSpeed.reset();
    settings.zoomDrive = 0;
    settings.focusDrive = 0;
    return settings;
}

// Asks the same ScriptFor that Recall uses, so a preset counts as empty just when recalling it
// would give no line.
bool AnySetting(const control::ToldState& told) { return !control::ScriptFor(told).empty(); }

bool Presets::ValidName(const std::string& name) {
    return !name.empty() && name.size() <= kLongestName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

Presets::Presets(std::string stateDirectory) : path_(std::move(stateDirectory) + "/" + kFileName) {}

bool Presets::Load(std::string* error) {
    std::string text;
    bool missing = false;
    if (!ReadWholeFile(path_, &text, &missing)) {
        // A missing file counts as having no presets; any other read failure is an error.
        if (missing) {
            return true;
        }
        *error = "cannot read " + path_;
        return false;
    }
    std::vector<Preset> presets;
    if (!ParsePresetsFile(text, &presets)) {
        *error = path_ + " is not a presets file; move it away to start with none";
        return false;
    }
    // One bad entry refuses the whole file, and presets_ stays untouched until all have passed.
    // The count includes the entry itself, so only more than one is a duplicate.
    for (const Preset& p : presets) {
        const bool duplicate = std::count_if(presets.begin(), presets.end(),
                                             [&](const Preset& q) { return q.name == p.name; }) > 1;
        if (!ValidName(p.name) || duplicate || presets.size() > kMost) {
            *error = path_ + ": the preset '" + p.name + "' is named twice or wrongly";
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    presets_ = std::move(presets);
    return true;
}

std::vector<Preset> Presets::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presets_;
}

std::size_t Presets::Slot(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    // Slots count from 1, which leaves 0 to mean an unknown name; the third preset has slot 3.
    return found == presets_.end() ? 0 : static_cast<std::size_t>(found - presets_.begin()) + 1;
}

bool Presets::Get(const std::string& name, Preset* preset, std::size_t* slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == presets_.end()) {
        return false;
    }
    *preset = *found;
    *slot = static_cast<std::size_t>(found - presets_.begin()) + 1;
    return true;
}

std::vector<Preset>::const_iterator Presets::Find(const std::string& name) const {
    return std::find_if(presets_.begin(), presets_.end(), [&](const Preset& p) { return p.name == name; });
}

bool Presets::Store(std::vector<Preset> presets, std::string* error) {
    // The write happens with the lock held, so changes reach the file in the order they are made,
    // and readers wait meanwhile.
    if (!WriteFileAtomically(path_, PresetsFileJson(presets), error)) {
        return false;
    }
    presets_ = std::move(presets);
    return true;
}

Presets::Outcome Presets::Save(const std::string& name, const control::ToldState& told, Preset* saved,
                               std::string* error) {
    if (!ValidName(name)) {
        return Outcome::kBadName;
    }
    const Preset preset{name, PresetSettings(told)};
    // Tested on the stripped settings, so drives and speeds alone do not make a preset.
    if (!AnySetting(preset.told)) {
        return Outcome::kNothingKnown;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Preset> presets = presets_;
    const auto found = Find(name);
    const bool replaced = found != presets_.end();
    // found points into presets_, so its index is carried over to the copy. A replaced preset
    // keeps its slot, and the kMost limit applies to new names only.
    if (replaced) {
        presets[static_cast<std::size_t>(found - presets_.begin())] = preset;
    } else if (presets.size() >= kMost) {
        return Outcome::kFull;
    } else {
        presets.push_back(preset);
    }
    if (!Store(std::move(presets), error)) {
        return Outcome::kFailed;
    }
    *saved = preset;
    return replaced ? Outcome::kReplaced : Outcome::kNew;
}

Presets::Outcome Presets::Rename(const std::string& from, const std::string& to, std::string* error) {
    if (!ValidName(to)) {
        return Outcome::kBadName;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(from);
    if (found == presets_.end()) {
        return Outcome::kUnknown;
    }
    // Has to precede the search for the new name, which would find this same preset and give
    // kExists. Nothing is written.
    if (from == to) {
        return Outcome::kDone;
    }
    if (Find(to) != presets_.end()) {
        return Outcome::kExists;
    }
    std::vector<Preset> presets = presets_;
    presets[static_cast<std::size_t>(found - presets_.begin())].name = to;
    return Store(std::move(presets), error) ? Outcome::kDone : Outcome::kFailed;
}

Presets::Outcome Presets::Delete(const std::string& name, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == presets_.end()) {
        return Outcome::kUnknown;
    }
    std::vector<Preset> presets = presets_;
    // Later presets move up by one: of three, deleting slot 2 turns slot 3 into slot 2.
    presets.erase(presets.begin() + (found - presets_.begin()));
    return Store(std::move(presets), error) ? Outcome::kDone : Outcome::kFailed;
}

std::optional<std::vector<std::string>> Presets::Recall(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = Find(name);
    if (found == presets_.end()) {
        return std::nullopt;
    }
    // found is valid only under the lock, so the lines are made before it is released.
    return control::ScriptFor(found->told);
}
