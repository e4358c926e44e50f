#pragma once

namespace ZT {

// Where a long operation (a deployment, an installer preparation) reports how far it is.
class ProgressListenerInterface {
  public:
    virtual ~ProgressListenerInterface() = default;
    // `percent` may be -1 with a failure; `text` may be null; `error` 0 means no failure.
    virtual void UpdateProgress(int percent, const char* text, int error) = 0;
};

}  // namespace ZT
