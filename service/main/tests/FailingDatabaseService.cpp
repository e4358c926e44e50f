// The service program with a product database that never opens, for the start-up failure test.
#include <memory>
#include <stdexcept>

#include "service/main/TesselServiceComposition.h"
#include "service/main/TesselServiceMain.h"

namespace {

class FailingDatabase : public ZT::TesselServiceComposition {
  public:
    void startProductDatabase(ZT::TesselServer&) override {
        throw std::runtime_error("Invalid database");
    }
};

}  // namespace

int main(int argc, char** argv) {
    return ZT::TesselServiceMain::run(argc, argv, std::make_shared<FailingDatabase>());
}
