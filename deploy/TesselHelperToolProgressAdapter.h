#pragma once

#include "messaging/client/TesselClient.h"
#include "model/ProgressListenerInterface.h"

namespace ZT {

// Forwards each progress report of one command to the service as a helper-tool progress event,
// and at 100 percent as a helper-tool completion, for the service to relay into its event stream.
// The client, source and target are borrowed for the life of the command; failed posts are
// ignored, the command goes on.
class TesselHelperToolProgressAdapter : public ZTL::TesselClient::HelperToolProgress,
                                        public ProgressListenerInterface {
  public:
    static constexpr int64_t kTotal = 100;

    TesselHelperToolProgressAdapter(ZTL::TesselClient& client,
                                    const ZTL::TesselClient::HelperToolSource& source,
                                    const ZTL::TesselClient::HelperToolTargetContent& target);
    ~TesselHelperToolProgressAdapter() override;

    void UpdateProgress(int percent, const char* text, int error) override;

  private:
    ZTL::TesselClient& _client;
    const ZTL::TesselClient::HelperToolSource& _source;
    const ZTL::TesselClient::HelperToolTargetContent& _target;
};

}  // namespace ZT
