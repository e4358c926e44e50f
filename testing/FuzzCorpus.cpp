/*
 * Replays a stored fuzz corpus as a GoogleTest case. Registration only stores the corpus path and
 * the entry point in a factory; the folder is read when the test runs. Each input is then loaded
 * whole and passed to the entry point, whose return value is ignored, so a bad input shows by what
 * the call itself does, such as a crash.
 */
#include "testing/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ZT {
namespace test {
namespace {

namespace fs = std::filesystem;

class FuzzCorpusReplay : public ::testing::Test {
  public:
    FuzzCorpusReplay(std::string corpus, FuzzEntry entry)
        : _corpus(std::move(corpus)), _entry(entry) {}

    void TestBody() override {
        std::vector<fs::path> inputs;
        // A folder without files is no failure: only the empty input is run.
        if (fs::is_directory(_corpus)) {
            for (const auto& entry : fs::recursive_directory_iterator(_corpus)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            // A fatal assertion returns from TestBody, so neither the entry point nor the empty
            // input runs.
            ASSERT_TRUE(fs::is_regular_file(_corpus)) << "no such corpus: " << _corpus;
            inputs.push_back(_corpus);
        }
        for (const fs::path& input : inputs) {
            std::ifstream in(input, std::ios::binary);
            ASSERT_TRUE(in) << "cannot read " << input;
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            _entry(bytes.data(), bytes.size());
        }
        // An empty input is always worth a run.
        _entry(nullptr, 0);
        RecordProperty("inputs", static_cast<int>(inputs.size()));
    }

  private:
    const std::string _corpus;
    const FuzzEntry _entry;
};

}  // namespace

bool registerFuzzCorpus(const char* name, const char* corpus, FuzzEntry entry) {
    // The factory is called after this function has returned, so it captures its own copy of the
    // path rather than the caller's pointer.
    const std::string file = corpus;
    ::testing::RegisterTest("FuzzCorpus", name, nullptr, nullptr, __FILE__, __LINE__,
                            [file, entry]() -> ::testing::Test* {
                                return new FuzzCorpusReplay(file, entry);
                            });
    return true;
}

}  // namespace test
}  // namespace ZT
