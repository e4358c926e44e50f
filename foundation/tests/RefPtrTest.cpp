/*
 * Exercises the reference-counting handle RefPtr through copies, assignments, resets and threads,
 * comparing useCount() with the handles alive at that point. Test objects report their destruction
 * through pointers to counters on the test's stack, so the result can be read after the object is
 * gone. Inner scopes set the moment at which handles let go.
 */
#include "foundation/RefPtr.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Tracked {
    explicit Tracked(int* deletions) : deletions(deletions) {}
    virtual ~Tracked() { ++*deletions; }
    // Points outside the object, because a count kept in the object could not be read after
    // deletion. The counter must outlive the last handle.
    int* deletions;
};

struct Derived : Tracked {
    Derived(int* deletions, int* derivedDeletions)
        : Tracked(deletions), derived(derivedDeletions) {}
    ~Derived() override { ++*derived; }
    int* derived;
};

TEST(RefPtr, EmptyHandleOwnsItsCounterAndDeletesNothing) {
    RefPtr<Tracked> empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.useCount(), 1);
    RefPtr<Tracked> fromNull(static_cast<Tracked*>(nullptr));
    EXPECT_EQ(fromNull.useCount(), 1);
    empty = fromNull;  // two empty handles count as the same: nothing changes
    EXPECT_EQ(empty.useCount(), 1);
    EXPECT_EQ(fromNull.useCount(), 1);
}

TEST(RefPtr, CopiesShareOneCountAndTheLastReleaseDeletes) {
    int deletions = 0;
    {
        RefPtr<Tracked> a(new Tracked(&deletions));
        {
            RefPtr<Tracked> b(a);
            RefPtr<Tracked> c;
            c = b;
            // Assigning to c gave up its own empty count and joined that of a and b, hence 3.
            EXPECT_EQ(a.useCount(), 3);
        }
        EXPECT_EQ(a.useCount(), 1);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(RefPtr, SelfAssignmentAndSameObjectAssignmentChangeNoCount) {
    int deletions = 0;
    RefPtr<Tracked> a(new Tracked(&deletions));
    RefPtr<Tracked> b(a);
    RefPtr<Tracked>& same = a;
    a = same;
    a = b;
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(deletions, 0);
}

TEST(RefPtr, AssignmentReleasesTheOldObjectAndSharesTheNew) {
    int xDeleted = 0;
    int yDeleted = 0;
    RefPtr<Tracked> a(new Tracked(&xDeleted));
    RefPtr<Tracked> b(new Tracked(&yDeleted));
    a = b;
    EXPECT_EQ(xDeleted, 1);
    EXPECT_EQ(yDeleted, 0);
    EXPECT_EQ(b.useCount(), 2);
}

// The source handle lives inside the object that the assignment releases: the new reference must
// be taken before the old object goes.
struct Node {
    RefPtr<Node> next;
};

TEST(RefPtr, AssignFromAHandleOwnedByTheReleasedObject) {
    RefPtr<Node> head(new Node);
    head->next = RefPtr<Node>(new Node);
    RefPtr<Node> second = head->next;
    // Drops the count of the second node from 2 to 1, so that head->next is its sole handle when
    // the assignment below destroys the first node.
    second.reset();
    head = head->next;  // releases the old head, which owns the source
    ASSERT_FALSE(head.isNull());
    EXPECT_EQ(head.useCount(), 1);
    EXPECT_TRUE(head->next.isNull());
}

TEST(RefPtr, BaseHandleDeletesTheDerivedObject) {
    int base = 0;
    int derived = 0;
    {
        RefPtr<Derived> d(new Derived(&base, &derived));
        RefPtr<Tracked> b(d);
        // Leaves the base handle as the last one. Its release deletes through Tracked*, and the
        // virtual destructor makes both counters reach 1.
        d.reset();
        EXPECT_EQ(b.useCount(), 1);
    }
    EXPECT_EQ(base, 1);
    EXPECT_EQ(derived, 1);
}

TEST(RefPtrDeathTest, DereferencingAnEmptyHandleAsserts) {
    RefPtr<Tracked> empty;
    EXPECT_DEATH((void)empty->deletions, "_object != NULL.*function operator->");
    EXPECT_DEATH((void)(*empty), "_object != NULL.*function operator\\*");
}

TEST(RefPtr, CopiesOnManyThreadsKeepTheCount) {
    int deletions = 0;
    RefPtr<Tracked> shared(new Tracked(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The closure holds a copy of its own, so the count is raised and lowered from eight
        // threads at once. One lost update would leave a final count other than 1.
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                RefPtr<Tracked> copy(shared);
                RefPtr<Tracked> other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared.useCount(), 1);
    EXPECT_EQ(deletions, 0);
}

}  // namespace
