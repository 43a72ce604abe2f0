/*
 * Checks when a counted pointer frees its object, through test objects that write their id into a
 * list as they die. The ownership tests change the holders and then compare the list, so an early,
 * missed or repeated deletion shows as wrong contents. The last test covers an empty pointer,
 * which throws instead of being followed.
 */
#include "Stowen/Model/CObjPointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Tracked : CRefCounter
{
    explicit Tracked(std::vector<int>* deaths, int id)
        : m_deaths(deaths)
        , m_id(id)
    {
    }
    // The list must outlive the object, so the tests declare it before the pointers.
    ~Tracked() override
    {
        m_deaths->push_back(m_id);
    }
    std::vector<int>* m_deaths;
    int m_id;
};

struct Derived : Tracked
{
    Derived(std::vector<int>* deaths, int id, bool* derivedDied)
        : Tracked(deaths, id)
        , m_derivedDied(derivedDied)
    {
    }
    ~Derived() override
    {
        *m_derivedDied = true;
    }
    bool* m_derivedDied;
};

} // namespace

TEST(CObjPointer, SharedHoldersFreeOnceWhenTheLastLetsGo)
{
    std::vector<int> deaths;
    {
        CObjPointer<Tracked> registry(new Tracked(&deaths, 1));
        CObjPointer<Tracked> queuedJob = registry;
        EXPECT_EQ(registry->refCount(), 2);
        registry = nullptr;
        EXPECT_TRUE(deaths.empty());
        EXPECT_EQ(queuedJob->refCount(), 1);
    }
    EXPECT_EQ(deaths, std::vector<int>{1});
}

TEST(CObjPointer, AssignmentSequences)
{
    std::vector<int> deaths;
    CObjPointer<Tracked> a(new Tracked(&deaths, 1));
    CObjPointer<Tracked> b(new Tracked(&deaths, 2));

    a = a; // self-assignment keeps the object and its count
    EXPECT_EQ(a->refCount(), 1);
    // Letting go of the old object before counting the new one would free it here, since the count
    // is 1.
    a = a.get(); // the same object as a plain pointer
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_TRUE(deaths.empty());

    a = b; // 1 dies, 2 is shared
    EXPECT_EQ(deaths, std::vector<int>{1});
    EXPECT_EQ(b->refCount(), 2);

    CObjPointer<Tracked> c;
    // Object 2 now has three holders, so it outlives b and a and dies with c.
    c = b;
    b = nullptr;
    a = nullptr;
    EXPECT_EQ(deaths, std::vector<int>{1});
    c = nullptr;
    EXPECT_EQ(deaths, (std::vector<int>{1, 2}));
    c = nullptr; // assigning null to an empty pointer does nothing
    EXPECT_EQ(deaths.size(), 2u);
}

TEST(CObjPointer, MostDerivedDestructorRuns)
{
    std::vector<int> deaths;
    bool derivedDied = false;
    CObjPointer<Tracked> p(new Derived(&deaths, 7, &derivedDied));
    p = nullptr;
    EXPECT_TRUE(derivedDied);
    EXPECT_EQ(deaths, std::vector<int>{7});
}

TEST(CObjPointer, EmptyAccessFailsLoudly)
{
    CObjPointer<Tracked> empty;
    EXPECT_FALSE(empty);
    // The throw comes from the operator, before the member is read.
    EXPECT_THROW((void)empty->m_id, CObjPointerError);
    EXPECT_THROW((void)*empty, CObjPointerError);
}
