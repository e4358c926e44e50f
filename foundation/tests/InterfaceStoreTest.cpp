/*
 * Exercises a process-wide store that maps an interface id to an object built by a registered
 * factory on first lookup. The tests register a small greeter, look it up, and use the two
 * counters to tell when objects are made and deleted. Because the store outlives each test, the
 * fixture resets the counters before a test and removes the greeter's entry after it. A taken id
 * keeps its first registration, so a test that wants another factory must unregister first.
 */
#include "foundation/InterfaceStore.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class IGreeter {
  public:
    virtual ~IGreeter() = default;
    virtual int greet() const = 0;
};

// Gets an id but is not registered by these tests, so it stands for an unknown interface.
class IOther {
  public:
    virtual ~IOther() = default;
};

// Atomic because one test looks the interface up from several threads, and any of them may run the
// constructor.
std::atomic<int> greetersMade{0};
std::atomic<int> greetersDeleted{0};

class Greeter : public IGreeter {
  public:
    explicit Greeter(int value) : _value(value) { ++greetersMade; }
    ~Greeter() override { ++greetersDeleted; }
    int greet() const override { return _value; }

  private:
    int _value;
};

class InterfaceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        greetersMade = 0;
        greetersDeleted = 0;
    }
    void TearDown() override {
        // The answer is ignored, since a test may already have removed the entry or never made
        // one.
        ZT::GetInterfaceStore().unregisterInterface(ZT::InterfaceIdOf<IGreeter>());
    }
};

TEST_F(InterfaceStoreTest, LazyEntryMakesOneObjectOnFirstLookupAndKeepsIt) {
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(7); });
    EXPECT_EQ(greetersMade, 0);

    IGreeter& first = ZT::GetInterface<IGreeter>();
    IGreeter& second = ZT::GetInterface<IGreeter>();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.greet(), 7);
    EXPECT_EQ(greetersMade, 1);
}

TEST_F(InterfaceStoreTest, SecondRegistrationForATakenIdIsReleasedAndTheFirstStays) {
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(1); });
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(2); });
    EXPECT_EQ(ZT::GetInterface<IGreeter>().greet(), 1);
    // One object in total means the second factory was not called at all, not merely that its
    // result was dropped.
    EXPECT_EQ(greetersMade, 1);
}

TEST_F(InterfaceStoreTest, UnregisterDeletesTheObjectAndAnswersWhetherThereWasAnEntry) {
    ZT::IInterfaceStore& store = ZT::GetInterfaceStore();
    const uint64_t id = ZT::InterfaceIdOf<IGreeter>();
    EXPECT_FALSE(store.unregisterInterface(id));

    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(3); });
    // Builds the object. Without a lookup there would be nothing for unregisterInterface to
    // delete, and greetersDeleted would stay 0.
    ZT::GetInterface<IGreeter>();
    EXPECT_TRUE(store.unregisterInterface(id));
    EXPECT_EQ(greetersDeleted, 1);
    EXPECT_EQ(store.getInterface(id), nullptr);
    EXPECT_FALSE(store.unregisterInterface(id));

    // Another implementation takes the place of the first.
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(4); });
    EXPECT_EQ(ZT::GetInterface<IGreeter>().greet(), 4);
}

TEST_F(InterfaceStoreTest, LookupOfAnUnknownIdIsNullAndCreatesNothing) {
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(5); });
    EXPECT_EQ(ZT::GetInterfaceStore().getInterface(ZT::InterfaceIdOf<IOther>()), nullptr);
    EXPECT_EQ(greetersMade, 0);
    EXPECT_NE(ZT::InterfaceIdOf<IOther>(), ZT::InterfaceIdOf<IGreeter>());
}

TEST_F(InterfaceStoreTest, EmptyFactoryThrowsAndAFailedFactoryIsTriedAgain) {
    // Registration accepts the empty function. The exception comes from calling it, which first
    // happens at the lookup.
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>(std::function<Greeter*()>());
    EXPECT_THROW(ZT::GetInterface<IGreeter>(), std::bad_function_call);
    // Needed because a taken id keeps its first entry: the registration below would otherwise be
    // released unused.
    ZT::GetInterfaceStore().unregisterInterface(ZT::InterfaceIdOf<IGreeter>());

    int calls = 0;
    // The first call throws and the second returns an object. The failed lookup must leave the
    // entry in place, so that the next one calls the factory again and calls ends at 2.
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([&calls]() -> Greeter* {
        if (++calls == 1) {
            throw std::runtime_error("not yet");
        }
        return new Greeter(6);
    });
    EXPECT_THROW(ZT::GetInterface<IGreeter>(), std::runtime_error);
    EXPECT_EQ(ZT::GetInterface<IGreeter>().greet(), 6);
    EXPECT_EQ(calls, 2);
}

using InterfaceStoreDeathTest = InterfaceStoreTest;

// GoogleTest runs suites whose names end in DeathTest before the others, hence the alias for the
// same fixture. Each statement dies in a child process, and the text given is matched against what
// that process writes to stderr.
TEST_F(InterfaceStoreDeathTest, NullFactoryResultAndMissingInterfaceAreBrokenContracts) {
    EXPECT_DEATH(ZT::GetInterface<IOther>(), "interfacePtr");
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([]() -> Greeter* { return nullptr; });
    EXPECT_DEATH(ZT::GetInterface<IGreeter>(), "_interface");
}

TEST_F(InterfaceStoreTest, ThreadsAskingAtOnceShareOneObject) {
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] {
        // Yielding inside the factory invites the other threads to ask while the object is still
        // being built.
        std::this_thread::yield();
        return new Greeter(8);
    });
    std::vector<IGreeter*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot of a vector that is already at full size, so no lock is
        // needed. The joins below come before the slots are read.
        threads.emplace_back([&seen, i] { seen[i] = &ZT::GetInterface<IGreeter>(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (IGreeter* greeter : seen) {
        EXPECT_EQ(greeter, seen[0]);
    }
    EXPECT_EQ(greetersMade, 1);
}

// Registrations announced by libraries are made when the store is created, or at once after.
int defaultRegistrations = 0;
void registerDefaultGreeter() {
    ++defaultRegistrations;
    ZT::RegisterInterfaceLazy<IGreeter, Greeter>([] { return new Greeter(9); });
}

TEST_F(InterfaceStoreTest, DefaultRegistrationsRunWhenTheStoreIsCreatedOrAtOnce) {
    // The store may or may not exist yet, depending on which tests ran before in this process.
    // Either way the registration has to be in effect by the lookup below.
    ZT::AddDefaultInterface(&registerDefaultGreeter);
    EXPECT_EQ(ZT::GetInterface<IGreeter>().greet(), 9);
    EXPECT_EQ(defaultRegistrations, 1);

    ZT::GetInterfaceStore().unregisterInterface(ZT::InterfaceIdOf<IGreeter>());
    ZT::AddDefaultInterface(&registerDefaultGreeter);
    // Checked before any lookup: the store exists by now, so the function must have run inside
    // AddDefaultInterface.
    EXPECT_EQ(defaultRegistrations, 2);
    EXPECT_EQ(ZT::GetInterface<IGreeter>().greet(), 9);
}

}  // namespace
