#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace ZT {

// The one process-wide implementation of a desktop facility: the fallback until a program that
// opens the desktop (or a test) installs another. Replaced ones are kept, not deleted, because
// callers may still hold a reference they took earlier.
template <class Interface, class Fallback>
class InstalledFacility {
  public:
    static Interface& current() {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().current) {
            state().current.reset(new Fallback());
        }
        return *state().current;
    }

    static void install(std::unique_ptr<Interface> facility) {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().current) {
            state().retired.push_back(std::move(state().current));
        }
        state().current = std::move(facility);
    }

  private:
    struct State {
        std::mutex mutex;
        std::unique_ptr<Interface> current;
        std::vector<std::unique_ptr<Interface>> retired;
    };
    static State& state() {
        static State* s = new State();  // outlives every static that may still call in
        return *s;
    }
};

}  // namespace ZT
