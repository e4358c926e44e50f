/*
 * Checks the FileEvent value type and the Observable that hands values to its observers. The event
 * tests compare fields or the text from str(), which covers the type and both paths in one
 * comparison. The observable tests record what each observer hears, including observers registered
 * twice or added in the middle of a notification.
 */
#include "foundation/FileEvent.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Observable.h"

namespace {
namespace file_event_test {

using ZT::FileEvent;

// Arguments left out fall back to kRescanDirectory and empty paths.
TEST(FileEventTest, ConstructorsFillWhatTheyAreGiven) {
    struct Case {
        FileEvent event;
        FileEvent::eEventType type;
        const char* source;
        const char* dest;
    };
    const Case cases[] = {
        {FileEvent(), FileEvent::kRescanDirectory, "", ""},
        {FileEvent(FileEvent::kDirectoryRenamed), FileEvent::kDirectoryRenamed, "", ""},
        {FileEvent(FileEvent::kRescanDirectory, "/a"), FileEvent::kRescanDirectory, "/a", ""},
        {FileEvent(FileEvent::kDirectoryRenamed, "/a", "/b"), FileEvent::kDirectoryRenamed, "/a",
         "/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type, c.event.getType());
        EXPECT_EQ(c.source, c.event.getSourcePath());
        EXPECT_EQ(c.dest, c.event.getDestPath());
    }
}

TEST(FileEventTest, StrNamesTheTypeAndBothPaths) {
    // The types are held as plain integers so that values outside the enum, 5 and -1, can be cast
    // in; str() must name them "Unknown Event" and still print both paths.
    const std::pair<int, const char*> cases[] = {
        {0, "Event: type <kRescanDirectory> source path </src> dest path </dst>"},
        {1, "Event: type <kDirectoryRenamed> source path </src> dest path </dst>"},
        {5, "Event: type <Unknown Event> source path </src> dest path </dst>"},
        {-1, "Event: type <Unknown Event> source path </src> dest path </dst>"},
    };
    for (const auto& c : cases) {
        const FileEvent event(static_cast<FileEvent::eEventType>(c.first), "/src", "/dst");
        EXPECT_EQ(c.second, event.str());
    }
}

TEST(FileEventTest, CopiesAndAssignmentsCarryEveryField) {
    const FileEvent original(FileEvent::kDirectoryRenamed, "/old", "/new");
    FileEvent copy(original);
    EXPECT_EQ(original.str(), copy.str());
    FileEvent assigned;
    assigned = original;
    EXPECT_EQ(original.str(), assigned.str());
    // Assigning an event to itself through a reference must neither hang nor lose a field.
    FileEvent& self = assigned;
    assigned = self;
    EXPECT_EQ(original.str(), assigned.str());
}

// The two threads copy in opposite directions. If each assignment locked its target first and then
// its source, each thread could hold one event while waiting for the other, and the joins would
// never return.
TEST(FileEventTest, EventsAssignedToEachOtherOnTwoThreadsDoNotDeadlock) {
    FileEvent a(FileEvent::kRescanDirectory, "/a");
    FileEvent b(FileEvent::kDirectoryRenamed, "/b", "/c");
    std::thread one([&] {
        for (int i = 0; i < 2000; ++i) {
            a = b;
        }
    });
    std::thread two([&] {
        for (int i = 0; i < 2000; ++i) {
            b = a;
        }
    });
    one.join();
    two.join();
    // Whichever assignment ran last copied one event onto the other, so both end up the same;
    // which of the two values wins depends on timing.
    EXPECT_EQ(a.str(), b.str());
}

// Appends to a vector owned by the test, which must outlive this observer.
class Recorder : public ZT::Observer<int> {
  public:
    explicit Recorder(std::vector<int>* seen) : _seen(seen) {}
    void notify(const int& value) override { _seen->push_back(value); }

  private:
    std::vector<int>* _seen;
};

TEST(ObservableTest, EachObserverIsToldOnceForEveryValue) {
    ZT::Observable<int> subject;
    std::vector<int> first;
    std::vector<int> second;
    Recorder a(&first);
    Recorder b(&second);
    subject.addObserver(&a);
    // The second registration and the null pointer below must have no effect: the first vector is
    // {4, 5}, not {4, 4, 5, 5}.
    subject.addObserver(&a);
    subject.addObserver(&b);
    subject.addObserver(nullptr);
    subject.notifyAll(4);
    subject.notifyAll(5);
    EXPECT_EQ((std::vector<int>{4, 5}), first);
    EXPECT_EQ((std::vector<int>{4, 5}), second);
}

class Recruiter : public ZT::Observer<int> {
  public:
    Recruiter(ZT::Observable<int>* subject, ZT::Observer<int>* recruit)
        : _subject(subject), _recruit(recruit) {}
    // Registers the recruit during every notification; repeats do no harm because an observer
    // already present is not added again.
    void notify(const int&) override { _subject->addObserver(_recruit); }

  private:
    ZT::Observable<int>* _subject;
    ZT::Observer<int>* _recruit;
};

// Value 1 reaches only the recruiter, which adds the recorder during that round. Value 2 then
// reaches the recorder once, so it has seen {2}. The list of observers must tolerate being changed
// while it is notifying.
TEST(ObservableTest, AnObserverAddedFromInsideNotifyHearsTheNextValue) {
    ZT::Observable<int> subject;
    std::vector<int> seen;
    Recorder late(&seen);
    Recruiter recruiter(&subject, &late);
    subject.addObserver(&recruiter);
    subject.notifyAll(1);
    subject.notifyAll(2);
    EXPECT_EQ(std::vector<int>{2}, seen);
}

}  // namespace file_event_test
}  // namespace
