/*
 * Keeps a named, versioned set of typed preferences in memory and moves it to and from a JSON
 * file. readPrefs checks the file's version and name and turns its entries into objects through
 * CreatePrefFromJsonObject; the typed getters and setters then work on the map alone, and nothing
 * reaches the disk until storePrefs is called. The data mutex guards the map, and the store mutex,
 * taken before it, lets one store run at a time. Observers are told of loads, stores and changes
 * after these locks are released.
 */
#include "foundation/Preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <typeinfo>

#include "foundation/FileActionHelper.h"
#include "foundation/Hex.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace ZT {
namespace {

// Shared by all instances, so that two sets opened on the same file still get different log names.
std::atomic<int> gPreferencesConstructed{0};

// Guards the hook below, which is one for the whole process and not one per set.
Mutex gHookMutex;
std::function<void(const std::string&)> gBeforeReplaceHook;

// Reads a pair of hexadecimal digits, stopping at the first character that is not one.
unsigned char readHexPair(const std::string& text, size_t at) {
    // "1G" gives 1 and "G1" gives 0. There is no bounds check, so the caller must have both
    // characters in the text.
    unsigned value = 0;
    for (size_t i = at; i < at + 2; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<unsigned char>(value);
}

// "/a/main.prefs" gives "main" and "a.b.c" gives "a.b". A dot in first place is kept, so ".prefs"
// does not end up as an empty name.
std::string fileStem(const std::string& path) {
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

// lstat does not follow links, so a link to nothing still counts as existing. storePrefs needs
// this, as such a link would make the exclusive open of the save file fail.
bool pathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Must be called straight after the failing call, before another one can overwrite errno.
std::string errnoText() {
    return std::strerror(errno);
}

// Makes the rename itself durable.
void syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // The slash is kept so that a file directly under "/" yields "/" and not an empty name; a bare
    // file name means the working directory.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// ---- Colour ----

template <>
Color<unsigned char>::Color(const std::string& text) {
    // Any other length or first character returns before a channel is set. "#FF8000" gives 255,
    // 128 and 0.
    if (text.size() != 7 || text[0] != '#') {
        return;
    }
    red = readHexPair(text, 1);
    green = readHexPair(text, 3);
    blue = readHexPair(text, 5);
}

// Gives the seven-character form that the text constructor accepts, so a stored colour reads back
// with the same channels.
template <>
std::string Color<unsigned char>::toHexString() const {
    std::string text = "#";
    for (unsigned char channel : {red, green, blue}) {
        HexAppendByte(text, channel, HexLetters::Upper);
    }
    return text;
}

// ---- Value conversions ----

template <>
json::UnknownElement pref_serialization_trait<bool>::toElement(const bool& value) {
    return json::Boolean(value);
}
template <>
bool pref_serialization_trait<bool>::fromUnknownElement(const json::UnknownElement& element) {
    return static_cast<const json::Boolean&>(element).Value();
}

template <>
json::UnknownElement pref_serialization_trait<int>::toElement(const int& value) {
    return json::Number(value);
}
template <>
int pref_serialization_trait<int>::fromUnknownElement(const json::UnknownElement& element) {
    // Truncation goes towards zero, 3.9 to 3 and -3.9 to -3, and comes before the range check, so
    // 2147483647.5 still fits.
    const double number = std::trunc(static_cast<const json::Number&>(element).Value());
    // A value the type cannot hold is refused rather than wrapped or clamped.
    if (!(number >= static_cast<double>(INT_MIN) && number <= static_cast<double>(INT_MAX))) {
        throw PrefRangeException("Number out of range for int");
    }
    return static_cast<int>(number);
}

template <>
json::UnknownElement pref_serialization_trait<float>::toElement(const float& value) {
    return json::Number(static_cast<double>(value));
}
template <>
float pref_serialization_trait<float>::fromUnknownElement(const json::UnknownElement& element) {
    const double number = static_cast<const json::Number&>(element).Value();
    // Refuses infinity, NaN and values such as 1e39, which exceed the float maximum of about
    // 3.4e38. Precision beyond a float is simply rounded away.
    if (!(std::fabs(number) <= static_cast<double>(FLT_MAX))) {
        throw PrefRangeException("Number out of range for float");
    }
    return static_cast<float>(number);
}

template <>
json::UnknownElement pref_serialization_trait<std::string>::toElement(const std::string& value) {
    return json::String(value);
}
template <>
std::string pref_serialization_trait<std::string>::fromUnknownElement(
    const json::UnknownElement& element) {
    return static_cast<const json::String&>(element).Value();
}

template <>
json::UnknownElement pref_serialization_trait<Color8>::toElement(const Color8& value) {
    return json::String(value.toHexString());
}
template <>
Color8 pref_serialization_trait<Color8>::fromUnknownElement(const json::UnknownElement& element) {
    return Color8(static_cast<const json::String&>(element).Value());
}

// ---- Object entries ----

ObjPref* ObjPref::fromEntry(const json::Object& entry) {
    // Stays empty when the entry has no value or the cast throws, so a damaged object entry loads
    // as an empty object instead of ending the whole read.
    json::Object value;
    const auto found = entry.Find("value");
    if (found != entry.End()) {
        try {
            value = static_cast<const json::Object&>(found->element);
        } catch (const json::Exception& error) {
            std::cout << error.what() << "\n";
        }
    }
    return new ObjPref(value);
}

// Writes the value alone; the key and the type are added by Preferences::populateJsonObject.
bool ObjPref::populateJsonObject(json::Object& object) const {
    object["value"] = _value;
    return true;
}

// ---- Preferences ----

Preferences::Preferences(const std::string& filePath, const std::string& prefName, int version)
    : _filePath(filePath), _prefName(prefName), _version(version), _log(nullptr) {
    // fetch_add returns the count before the increase, so the first set of the process, opened on
    // "main.prefs", logs as "Prefs [main|0]".
    const int counter = gPreferencesConstructed.fetch_add(1);
    _log = Logger::getSharedInstance()->getLoggingComponent("Prefs [" + fileStem(filePath) + "|" +
                                                            std::to_string(counter) + "]");
}

Preferences::~Preferences() {
    if (_log != nullptr) {
        Logger::getSharedInstance()->destroyLoggingComponent(_log);
    }
}

// An empty function switches the hook off, as writeFile tests it before calling.
void Preferences::setBeforeReplaceHookForTesting(std::function<void(const std::string&)> hook) {
    ScopedLock lock(gHookMutex);
    gBeforeReplaceHook = std::move(hook);
}

// Picks the class from the entry's type name, which must equal what getPreferenceType returns for
// that class, since that is what populateJsonObject writes. A new kind of preference needs a
// branch here to be read back. A missing or unknown type gives a null pointer, which the reader
// skips without failing.
RefPtr<Preference> Preferences::CreatePrefFromJsonObject(const json::Object& entry) {
    const auto typeMember = entry.Find("type");
    if (typeMember == entry.End()) {
        return RefPtr<Preference>();
    }
    const std::string& type = static_cast<const json::String&>(typeMember->element).Value();
    if (type == preference_traits<bool>::name)
        return new PrefImpl<bool>(entry);
    if (type == preference_traits<int>::name)
        return new PrefImpl<int>(entry);
    if (type == preference_traits<float>::name)
        return new PrefImpl<float>(entry);
    if (type == preference_traits<std::string>::name)
        return new PrefImpl<std::string>(entry);
    if (type == preference_traits<Color8>::name)
        return new PrefImpl<Color8>(entry);
    if (type == ObjPref::kTypeName)
        return ObjPref::fromEntry(entry);
    return RefPtr<Preference>();
}

// Returns false for a missing file as well as for a refused one. Observers hear about a load only
// when it succeeded, because readLocked sets the flag just before it returns true.
bool Preferences::readPrefs() {
    bool loaded = false;
    bool ok = false;
    {
        ScopedLock lock(_dataMutex);
        ok = readLocked(loaded);
    }
    if (loaded) {
        // Called without the data lock so that observers may take locks of their own.
        notifyPreferencesLoaded();
    }
    return ok;
}

// The caller must hold the data mutex, as the map is cleared and refilled here.
bool Preferences::readLocked(bool& loaded) {
    // A missing file is not treated as damage: nothing is logged and no copy is attempted.
    if (!pathExists(_filePath)) {
        return false;
    }
    std::ifstream in(_filePath, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    // Anything below that makes the read fail leaves a copy of the file, because the next store
    // would otherwise replace the user's values with defaults.
    try {
        json::Object root;
        json::Reader::Read(root, in);
        in.close();

        const auto versionMember = root.Find("version");
        if (versionMember == root.End()) {
            keepDamagedCopy();
            return false;
        }
        const double rawVersion =
            std::trunc(static_cast<const json::Number&>(versionMember->element).Value());
        // The range test comes first because converting an out-of-range double to int is
        // undefined. The match is exact after truncation, so older and newer versions are both
        // refused, while 2.7 counts as 2.
        if (!(rawVersion >= INT_MIN && rawVersion <= INT_MAX) ||
            static_cast<int>(rawVersion) != _version) {
            // The number is limited to 9e18 either way before the cast, since a long long ends at
            // about 9.22e18. For NaN, fmin returns its other argument, so the cast stays defined.
            std::ostringstream message;
            message << "Unsupported version of preference file "
                    << "[found version: "
                    << std::to_string(
                           static_cast<long long>(std::fmax(std::fmin(rawVersion, 9e18), -9e18)))
                    << " ] "
                    << "[expected version: " << _version << " ] ";
            logTo(_log, kLogError, message.str());
            keepDamagedCopy();
            return false;
        }
        const auto nameMember = root.Find("preference");
        if (nameMember == root.End()) {
            keepDamagedCopy();
            return false;
        }
        if (static_cast<const json::String&>(nameMember->element).Value() != _prefName) {
            logTo(_log, kLogError, "Preference name does not match. Invalid file?");
            keepDamagedCopy();
            return false;
        }

        // Cleared only once version and name have matched, so a file refused earlier leaves the
        // values in memory untouched. A failure after this point leaves the map empty or partly
        // filled.
        _entries.clear();
        const auto valuesMember = root.Find("values");
        if (valuesMember == root.End()) {
            keepDamagedCopy();
            return false;
        }
        const json::Array& values = static_cast<const json::Array&>(valuesMember->element);
        size_t count = 0;
        bool refusedSome = false;
        for (const json::UnknownElement& element : values) {
            const json::Object& entry = static_cast<const json::Object&>(element);
            RefPtr<Preference> pref;
            // Only a range error is confined to its entry: an int stored as 3000000000 is dropped
            // and the rest still load. Other exceptions reach the outer handler and end the read.
            try {
                pref = CreatePrefFromJsonObject(entry);
            } catch (const PrefRangeException& error) {
                logTo(_log, kLogWarning, std::string("Entry refused: ") + error.what());
                refusedSome = true;
                continue;
            }
            if (!pref) {
                continue;
            }
            const auto keyMember = entry.Find("key");
            if (keyMember == entry.End()) {
                continue;
            }
            const std::string& key = static_cast<const json::String&>(keyMember->element).Value();
            if (key.empty()) {
                logTo(_log, kLogWarning, "empty key supplied for pref");
                continue;
            }
            // For a repeated key the later entry replaces the earlier one, though the logged count
            // includes both.
            _entries[key] = pref;
            ++count;
        }
        // One copy is made after the loop however many entries were refused, and the load still
        // counts as successful.
        if (refusedSome) {
            keepDamagedCopy();
        }
        logTo(_log, kLogInfo, std::to_string(count) + " preferences items found.");
        loaded = true;
        return true;
    } catch (const std::exception& error) {
        logTo(_log, kLogError, std::string("Parser error: ") + error.what());
        keepDamagedCopy();
        return false;
    }
}

// Exceptions from the copy are logged and go no further, because this also runs inside
// readLocked's own handler, from where they would escape to the caller of readPrefs.
void Preferences::keepDamagedCopy() {
    const std::string badPath = _filePath + kDamagedSuffix;
    try {
        if (FileActionHelper::CopyFileToPath(_filePath, badPath, true)) {
            logTo(_log, kLogWarning, "Kept the unreadable preference file as " + badPath);
        } else {
            logTo(_log, kLogError, "Could not keep a copy of the unreadable preference file");
        }
    } catch (const std::exception& error) {
        logTo(_log, kLogError,
              std::string("Could not keep a copy of the unreadable preference file: ") +
                  error.what());
    }
}

// Builds an object with "preference", "version" and "values", the last an array with one object
// per entry holding its key and type beside what the entry writes itself. An entry that returns
// false is left out. The data mutex is taken here and not by storePrefs, so other threads can go
// on reading and setting values during the disk work.
bool Preferences::populateJsonObject(json::Object& object) const {
    object["preference"] = json::String(_prefName);
    object["version"] = json::Number(_version);
    json::Array values;
    {
        ScopedLock lock(_dataMutex);
        for (const auto& item : _entries) {
            json::Object entry;
            if (!item.second->populateJsonObject(entry)) {
                continue;
            }
            entry["key"] = json::String(item.first);
            entry["type"] = json::String(item.second->getPreferenceType());
            values.Insert(entry);
        }
    }
    object["values"] = values;
    return true;
}

bool Preferences::storePrefs() {
    {
        // Stores of this set use the same save path, so two at once would remove or replace each
        // other's half-written file.
        ScopedLock storeLock(_storeMutex);
        const std::string savePath = _filePath + kSaveSuffix;
        // A save file left by an interrupted store must go first, because writeFile creates it
        // exclusively and would fail on an existing one.
        if (pathExists(savePath) && ::unlink(savePath.c_str()) != 0) {
            logTo(_log, kLogError, "Could not remove existing prefs save file : " + savePath);
            return false;
        }
        // The whole text is built in memory before a file is opened, so a value that cannot be
        // serialised leaves the disk as it was.
        std::string text;
        try {
            json::Object object;
            if (!populateJsonObject(object)) {
                throw json::Exception("no JSON form");
            }
            std::ostringstream out;
            json::Writer::Write(object, out);
            text = out.str();
        } catch (const std::exception&) {
            logTo(_log, kLogError, "Could not serialize prefs to json");
            return false;
        }
        const bool written = writeFile(text);
        // After a successful rename the save path is gone, so this only clears up after a failed
        // write.
        if (pathExists(savePath)) {
            ::unlink(savePath.c_str());
        }
        if (!written) {
            return false;
        }
    }
    // Runs after the store mutex is released, so an observer may itself call storePrefs.
    notifyPreferencesStored();
    return true;
}

// Writes the new text beside the file, makes it durable, then renames it over the file, so
// that a crash at any moment leaves either the old file or the new one.
bool Preferences::writeFile(const std::string& text) {
    const std::string savePath = _filePath + kSaveSuffix;
    // A new file asks for 0644. An existing one passes on its permission bits without write access
    // for others, so 0666 becomes 0664; the process umask still applies to both.
    mode_t mode = 0644;
    struct stat existing;
    if (::stat(_filePath.c_str(), &existing) == 0) {
        mode = existing.st_mode & 0777 & ~static_cast<mode_t>(S_IWOTH);
    }
    // O_EXCL makes the open fail when the name exists, even as a link, so the text goes into a
    // newly created file.
    const int fd =
        ::open(savePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        logTo(_log, kLogError, "Error storing : " + errnoText());
        return false;
    }
    size_t done = 0;
    // write may take only part of the text, so the loop carries on from what was accepted. An
    // interruption by a signal is retried and not counted as an error.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logTo(_log, kLogError, "Error storing : " + errnoText());
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        logTo(_log, kLogError, "Error storing : " + errnoText());
        return false;
    }
    std::function<void(const std::string&)> hook;
    {
        ScopedLock lock(gHookMutex);
        // Copied under the lock and called without it, so the hook may replace itself. When it
        // runs, the save file is complete and the old file is still in place.
        hook = gBeforeReplaceHook;
    }
    if (hook) {
        hook(savePath);
    }
    // Both names lie in the same folder because the save path is the file path plus a suffix;
    // rename replaces in one step only within a file system.
    if (::rename(savePath.c_str(), _filePath.c_str()) != 0) {
        logTo(_log, kLogError, "Error replacing prefs file.");
        return false;
    }
    syncFolderOf(_filePath);
    return true;
}

// Hands out a reference to the stored object, not a copy of it. The output keeps its old content
// when the key is missing.
bool Preferences::getPreferenceForKey(const std::string& key, RefPtr<Preference>& out) {
    ScopedLock lock(_dataMutex);
    const auto found = _entries.find(key);
    if (found == _entries.end()) {
        return false;
    }
    out = found->second;
    return true;
}

// A null value removes the key. Observers are told in every case, with that null on removal, even
// if the key was absent or the new value equals the old one.
void Preferences::setPreferenceForKey(const std::string& key, const RefPtr<Preference>& value) {
    {
        ScopedLock lock(_dataMutex);
        if (value) {
            _entries[key] = value;
        } else {
            _entries.erase(key);
        }
    }
    notifyPrefChanged(key, value);
}

// Reading can also write: with mustExist false, a missing key is stored with the default and
// observers are told. Asking for int "size" with default 5 returns 5 and leaves "size" in the map,
// so the next storePrefs writes it.
template <typename T, typename PrefT>
T Preferences::GetPrefTypeForKey(const std::string& key, bool mustExist, const T& defaultValue) {
    RefPtr<Preference> stored;
    {
        // Lookup and storing the default are one step, so a value set by another thread in
        // between is never replaced by the default.
        ScopedLock lock(_dataMutex);
        const auto found = _entries.find(key);
        if (found != _entries.end()) {
            const Preference* entry = found->second.get();
            // The dynamic type must match exactly, which is what makes the static_cast below
            // valid. There is no conversion between kinds: reading a stored int as a float throws.
            if (typeid(*entry) != typeid(PrefT)) {
                throw PrefBadCastException(key);
            }
            return static_cast<const PrefT*>(entry)->getValue();
        }
        // Tested before anything is inserted, so a failed mandatory lookup leaves the map
        // unchanged.
        if (mustExist) {
            throw PrefNotFoundException(key);
        }
        stored = new PrefT(defaultValue);
        _entries[key] = stored;
    }
    // The lock has been released by now, so an observer can call back into this set from another
    // thread without blocking on this one.
    notifyPrefChanged(key, stored);
    return defaultValue;
}

// Puts a new object in the map instead of changing the old one, so a reference obtained earlier
// through getPreferenceForKey keeps its old value.
template <typename T, typename PrefT>
void Preferences::SetPrefTypeForKey(const std::string& key, const T& value) {
    setPreferenceForKey(key, RefPtr<Preference>(new PrefT(value)));
}

// Each getter must name the same class as its setter and as the branch in
// CreatePrefFromJsonObject, because the lookup compares exact types.
bool Preferences::getBoolForKey(const std::string& key, bool mustExist, bool defaultValue) {
    return GetPrefTypeForKey<bool, PrefImpl<bool>>(key, mustExist, defaultValue);
}
int Preferences::getIntForKey(const std::string& key, bool mustExist, int defaultValue) {
    return GetPrefTypeForKey<int, PrefImpl<int>>(key, mustExist, defaultValue);
}
float Preferences::getFloatForKey(const std::string& key, bool mustExist, float defaultValue) {
    return GetPrefTypeForKey<float, PrefImpl<float>>(key, mustExist, defaultValue);
}
std::string Preferences::getTextForKey(const std::string& key, bool mustExist,
                                       const std::string& defaultValue) {
    return GetPrefTypeForKey<std::string, PrefImpl<std::string>>(key, mustExist, defaultValue);
}
Color8 Preferences::getColorForKey(const std::string& key, bool mustExist,
                                   const Color8& defaultValue) {
    return GetPrefTypeForKey<Color8, PrefImpl<Color8>>(key, mustExist, defaultValue);
}
json::Object Preferences::getObjectForKey(const std::string& key, bool mustExist,
                                          const json::Object& defaultValue) {
    return GetPrefTypeForKey<json::Object, ObjPref>(key, mustExist, defaultValue);
}

void Preferences::setBoolForKey(const std::string& key, bool value) {
    SetPrefTypeForKey<bool, PrefImpl<bool>>(key, value);
}
void Preferences::setIntForKey(const std::string& key, int value) {
    SetPrefTypeForKey<int, PrefImpl<int>>(key, value);
}
void Preferences::setFloatForKey(const std::string& key, float value) {
    SetPrefTypeForKey<float, PrefImpl<float>>(key, value);
}
void Preferences::setTextForKey(const std::string& key, const std::string& value) {
    SetPrefTypeForKey<std::string, PrefImpl<std::string>>(key, value);
}
void Preferences::setColorForKey(const std::string& key, const Color8& value) {
    SetPrefTypeForKey<Color8, PrefImpl<Color8>>(key, value);
}
// The value is turned into JSON at once, so later changes to the passed object have no effect
// here. If it returns false, the old entry stays and no observer is told.
void Preferences::setObjectForKey(const std::string& key, const Serializable& value) {
    json::Object object;
    if (value.populateJsonObject(object)) {
        SetPrefTypeForKey<json::Object, ObjPref>(key, object);
    }
}

// Duplicates are not filtered: an observer added twice is called twice for each event.
void Preferences::addObserver(PreferenceObserver* observer) {
    if (observer == nullptr) {
        return;
    }
    ScopedLock lock(_observerMutex);
    _observers.push_back(observer);
}

// Removes one registration per call and returns false when none is left. A notification already
// under way works on its own copy of the list and may still call the observer after this returns,
// so it must live until then.
bool Preferences::removeObserver(PreferenceObserver* observer) {
    ScopedLock lock(_observerMutex);
    for (auto it = _observers.begin(); it != _observers.end(); ++it) {
        if (*it == observer) {
            _observers.erase(it);
            return true;
        }
    }
    return false;
}

// Observers are called from a copy of the list with no lock held: an observer that stores
// another set, whose observers store this one, must not meet a lock held by another thread.
std::list<PreferenceObserver*> Preferences::observersSnapshot() {
    ScopedLock lock(_observerMutex);
    return _observers;
}

void Preferences::notifyPreferencesLoaded() {
    for (PreferenceObserver* observer : observersSnapshot()) {
        observer->onPreferencesLoaded(this);
    }
}

void Preferences::notifyPreferencesStored() {
    for (PreferenceObserver* observer : observersSnapshot()) {
        observer->onPreferencesStored(this);
    }
}

// Runs on the thread that made the change, after the map was updated. With two threads setting the
// same key, the calls may arrive in a different order from the updates.
void Preferences::notifyPrefChanged(const std::string& key, const RefPtr<Preference>& value) {
    for (PreferenceObserver* observer : observersSnapshot()) {
        observer->onPreferenceChanged(this, key, value);
    }
}

}  // namespace ZT
