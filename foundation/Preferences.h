#pragma once

// A named, versioned set of typed values kept in memory and stored as one JSON file.

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class LoggingComponent;
class Preferences;

// Red, green and blue channels; a new colour is black.
template <typename ChannelT>
class Color {
  public:
    Color() = default;
    Color(ChannelT r, ChannelT g, ChannelT b) : red(r), green(g), blue(b) {}
    // "#RRGGBB" in either case; any other text gives black.
    explicit Color(const std::string& text);

    std::string toHexString() const;

    bool operator==(const Color& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
    bool operator!=(const Color& other) const { return !(*this == other); }

    ChannelT red = 0;
    ChannelT green = 0;
    ChannelT blue = 0;
};

typedef Color<unsigned char> Color8;
template <>
Color<unsigned char>::Color(const std::string& text);
template <>
std::string Color<unsigned char>::toHexString() const;

template <typename T>
struct preference_traits;
template <>
struct preference_traits<bool> {
    static constexpr const char* name = "bool";
};
template <>
struct preference_traits<int> {
    static constexpr const char* name = "int";
};
template <>
struct preference_traits<float> {
    static constexpr const char* name = "float";
};
template <>
struct preference_traits<std::string> {
    static constexpr const char* name = "std::string";
};
template <>
struct preference_traits<Color8> {
    static constexpr const char* name = "Color8";
};

// Converts a value to its JSON element and back. Reading throws json::Exception for a JSON
// value of the wrong kind, and PrefRangeException for a number the type cannot hold.
template <typename T>
struct pref_serialization_trait {
    static json::UnknownElement toElement(const T& value);
    static T fromUnknownElement(const json::UnknownElement& element);
};

#define ZT_PREF_TRAIT_SPECIALISATION(T)                                          \
    template <>                                                                  \
    json::UnknownElement pref_serialization_trait<T>::toElement(const T& value); \
    template <>                                                                  \
    T pref_serialization_trait<T>::fromUnknownElement(const json::UnknownElement& element);
ZT_PREF_TRAIT_SPECIALISATION(bool)
ZT_PREF_TRAIT_SPECIALISATION(int)
ZT_PREF_TRAIT_SPECIALISATION(float)
ZT_PREF_TRAIT_SPECIALISATION(std::string)
ZT_PREF_TRAIT_SPECIALISATION(Color8)
#undef ZT_PREF_TRAIT_SPECIALISATION

class PrefRangeException : public std::exception {
  public:
    explicit PrefRangeException(const std::string& message) : _message(message) {}
    const char* what() const noexcept override { return _message.c_str(); }

  private:
    std::string _message;
};

class PrefBadCastException : public std::exception {
  public:
    explicit PrefBadCastException(const std::string& key)
        : _key(key), _message("Bad cast for key " + key) {}
    const char* what() const noexcept override { return _message.c_str(); }
    const std::string& getKey() const { return _key; }

  private:
    std::string _key;
    std::string _message;
};

class PrefNotFoundException : public std::exception {
  public:
    explicit PrefNotFoundException(const std::string& key)
        : _key(key), _message("Missing key " + key) {}
    const char* what() const noexcept override { return _message.c_str(); }
    const std::string& getKey() const { return _key; }

  private:
    std::string _key;
    std::string _message;
};

// One typed value. Entries are never changed in place: a new value is a new object.
class Preference : public Serializable {
  public:
    // Writes "value" into the entry object.
    bool populateJsonObject(json::Object& object) const override = 0;
    virtual std::string getPreferenceType() const = 0;
};

template <typename T>
class PrefImpl : public Preference {
  public:
    explicit PrefImpl(const T& value) : _value(value) {}
    // Takes "value" when present; the type's zero value otherwise.
    explicit PrefImpl(const json::Object& entry) {
        const auto found = entry.Find("value");
        if (found != entry.End()) {
            _value = pref_serialization_trait<T>::fromUnknownElement(found->element);
        }
    }

    bool populateJsonObject(json::Object& object) const override {
        object["value"] = pref_serialization_trait<T>::toElement(_value);
        return true;
    }
    Serializable* clone() const override { return new PrefImpl(_value); }
    std::string getPreferenceType() const override { return preference_traits<T>::name; }

    const T& getValue() const { return _value; }

  private:
    T _value{};
};

class ObjPref : public Preference {
  public:
    static constexpr const char* kTypeName = "obj";

    explicit ObjPref(const json::Object& value) : _value(value) {}
    // Takes "value" when it is an object; an empty object otherwise.
    static ObjPref* fromEntry(const json::Object& entry);

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ObjPref(_value); }
    std::string getPreferenceType() const override { return kTypeName; }

    const json::Object& getValue() const { return _value; }

  private:
    json::Object _value;
};

class PreferenceObserver {
  public:
    virtual ~PreferenceObserver() = default;
    virtual void onPreferencesLoaded(Preferences* prefs) = 0;
    virtual void onPreferencesStored(Preferences* prefs) = 0;
    // value is empty when the key was removed.
    virtual void onPreferenceChanged(Preferences* prefs, const std::string& key,
                                     const RefPtr<Preference>& value) = 0;
};

class Preferences : public Serializable {
  public:
    // The file written beside the set while storing; renamed over the file when complete.
    static constexpr const char* kSaveSuffix = "_save";
    // A file that could not be read is copied here before a store may replace it.
    static constexpr const char* kDamagedSuffix = ".bad";

    Preferences(const std::string& filePath, const std::string& prefName, int version);
    ~Preferences() override;
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    bool populateJsonObject(json::Object& object) const override;

    bool readPrefs();
    bool storePrefs();

    static RefPtr<Preference> CreatePrefFromJsonObject(const json::Object& entry);

    bool getPreferenceForKey(const std::string& key, RefPtr<Preference>& out);
    void setPreferenceForKey(const std::string& key, const RefPtr<Preference>& value);

    // A missing required key throws PrefNotFoundException; a missing optional one takes the
    // default, which is stored.
    enum class Presence { kOptional, kRequired };

    bool getBoolForKey(const std::string& key, bool mustExist, bool defaultValue);
    bool getBoolForKey(const std::string& key, Presence presence, bool defaultValue) {
        return getBoolForKey(key, presence == Presence::kRequired, defaultValue);
    }
    int getIntForKey(const std::string& key, bool mustExist, int defaultValue);
    float getFloatForKey(const std::string& key, bool mustExist, float defaultValue);
    std::string getTextForKey(const std::string& key, bool mustExist,
                              const std::string& defaultValue);
    Color8 getColorForKey(const std::string& key, bool mustExist, const Color8& defaultValue);
    json::Object getObjectForKey(const std::string& key, bool mustExist,
                                 const json::Object& defaultValue);

    void setBoolForKey(const std::string& key, bool value);
    void setIntForKey(const std::string& key, int value);
    void setFloatForKey(const std::string& key, float value);
    void setTextForKey(const std::string& key, const std::string& value);
    void setColorForKey(const std::string& key, const Color8& value);
    void setObjectForKey(const std::string& key, const Serializable& value);

    void addObserver(PreferenceObserver* observer);
    bool removeObserver(PreferenceObserver* observer);

    void notifyPreferencesLoaded();
    void notifyPreferencesStored();
    void notifyPrefChanged(const std::string& key, const RefPtr<Preference>& value);

    const std::string& getFilePath() const { return _filePath; }
    const std::string& getPreferenceName() const { return _prefName; }
    int getVersion() const { return _version; }
    LoggingComponent* getLoggingComponent() const { return _log; }

    // Called between writing the new file and renaming it into place; lets tests stop a
    // store at its most fragile moment.
    static void setBeforeReplaceHookForTesting(std::function<void(const std::string&)> hook);

  private:
    template <typename T, typename PrefT>
    T GetPrefTypeForKey(const std::string& key, bool mustExist, const T& defaultValue);
    template <typename T, typename PrefT>
    void SetPrefTypeForKey(const std::string& key, const T& value);

    bool readLocked(bool& loaded);
    void keepDamagedCopy();
    bool writeFile(const std::string& text);
    std::list<PreferenceObserver*> observersSnapshot();

    const std::string _filePath;
    const std::string _prefName;
    const int _version;
    mutable Mutex _dataMutex;
    std::map<std::string, RefPtr<Preference>> _entries;
    Mutex _observerMutex;
    std::list<PreferenceObserver*> _observers;
    Mutex _storeMutex;  // one store of this set at a time
    LoggingComponent* _log;
};

}  // namespace ZT
