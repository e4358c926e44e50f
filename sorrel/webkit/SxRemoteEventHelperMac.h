#pragma once

namespace json {
class Object;
}

namespace SX_2_3 {

// Input that a remote renderer reports ("click", "move", "wheel", "key") wakes the main loop, so
// that what the input changed is drawn without waiting for the next event of this process.
class SxRemoteEventHelperMac {
  public:
    // Reads "kind" from the message's data; true when it woke the main loop. Other kinds, and
    // data without a text "kind", do nothing. Any thread.
    static bool OnRemoteEvent(const json::Object& data);
};

}  // namespace SX_2_3
