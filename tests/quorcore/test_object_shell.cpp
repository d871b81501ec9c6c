// The engine object shell: counts, interface queries, weak holders and the
// class registry's live counts.
#include "TestSupport.h"

#include <OrvanObjectShell.h>
#include <OrvanWeakRef.h>

#include <vector>

namespace {

// Checks reference counting, interface queries, weak holders and instance creation of the engine's
// object shell. Probe is the object under test and reports its destruction through an int owned by
// the test, while RecordingRef is a weak holder that logs when it is told and can take a new
// reference at that moment. Each test must give back every reference it takes, because the fixture
// compares the number of live Probes at the end with the number at the start.
const Zu::IID& IidProbe() {
    static const Zu::IID iid("Probe");
    return iid;
}

class Probe : public INotify {
public:
    static const ClassRecord* Record() {
        static const Zu::InterfaceEntry interfaces[] = {{&OrvanIidIRoot(), 0}, {&IidProbe(), 0}, {nullptr, 0}};
        static const ClassRecord record{Zu::Clsid("test", "Probe"), &IidProbe(), "", interfaces};
        return &record;
    }
    const ClassRecord* GetClassInfo() override { return Record(); }
    bool Notify(void*) override { return true; }

    // The counter lives outside the object, so a test can still read it after the last Release.
    // The null default lets a Probe be made without arguments as well.
    explicit Probe(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Probe() {
        if (m_destroyed) ++*m_destroyed;
    }

private:
    int* m_destroyed;
};

// A holder that records when it is told, and can re-reference its target.
class RecordingRef : public OrvanWeakRef<INotify> {
public:
    RecordingRef(std::vector<int>* order, int id) : m_order(order), m_id(id) {}
    void TargetDestroyed(IWeakObject* target) override {
        // Read before the base call, which empties the holder; afterwards Get() would no longer
        // give the object to re-reference.
        INotify* held = Get();
        OrvanWeakRef<INotify>::TargetDestroyed(target);
        if (m_order) m_order->push_back(m_id);
        if (revive) {
            // Taking a reference while the holders are being told is what keeps the object from
            // being destroyed; whoever reads revived then owns that reference and must release it.
            held->AddRef();
            revived = held;
        }
    }
    bool revive = false;
    INotify* revived = nullptr;

private:
    std::vector<int>* m_order;
    int m_id;
};

class ObjectShell : public ::testing::Test {
protected:
    vptest::TrackedMemoryCheck memory;
    // Taken anew for each test, since the fixture is constructed per test; comparing with it keeps
    // the checks independent of Probes that were alive before.
    int64_t liveBefore = OrvanLiveInstances("Probe");
    void TearDown() override { EXPECT_EQ(OrvanLiveInstances("Probe"), liveBefore); }
};

}  // namespace

TEST_F(ObjectShell, CountsQueriesAndLiveInstances) {
    int destroyed = 0;
    Probe* probe = OrvanCreateObject<Probe>(&destroyed);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(OrvanLiveInstances("Probe"), liveBefore + 1);
    EXPECT_EQ(probe->GetRefCount(), 1);
    EXPECT_EQ(probe->GetRoot(), static_cast<IRoot*>(probe));
    EXPECT_EQ(probe->GetReserved(), nullptr);

    void* out = nullptr;
    ASSERT_TRUE(probe->QueryInterface(OrvanIidIWeakObject(), &out, 1));
    EXPECT_EQ(probe->GetRefCount(), 2);
    static_cast<IWeakObject*>(out)->Release();  // released through the other side
    ASSERT_TRUE(probe->QueryInterface(Zu::IID("Probe"), &out, 0));  // equal by name
    EXPECT_EQ(out, static_cast<void*>(probe));
    // The count was back at 1 after the release through the weak side, so 2 shows that this query
    // took a reference too, although its last argument is 0 and not 1.
    EXPECT_EQ(probe->GetRefCount(), 2);
    probe->Release();

    // Starts as a non-null address, so a failed query that wrote anything to the output, even
    // null, would be noticed.
    void* untouched = &destroyed;
    EXPECT_FALSE(probe->QueryInterface(Zu::IID("IZelTextureRes"), &untouched, 0));
    EXPECT_EQ(untouched, &destroyed);
    EXPECT_EQ(probe->GetRefCount(), 1);

    probe->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ObjectShell, WeakHoldersAreToldAndEmptied) {
    int destroyed = 0;
    std::vector<int> order;
    Probe* probe = OrvanCreateObject<Probe>(&destroyed);
    RecordingRef first(&order, 1), second(&order, 2), leaving(&order, 3);
    first.Assign(probe);
    second.Assign(probe);
    leaving.Assign(probe);
    leaving.Assign(nullptr);  // unregisters: never told
    first.Assign(probe);      // again: unregistered and registered once more, now last
    EXPECT_EQ(probe->GetRefCount(), 1);  // holders keep no reference

    // Lock, unlike Get, hands out a counted reference, so the count goes from 1 to 2 and the
    // caller has to release it.
    INotify* locked = first.Lock();
    ASSERT_EQ(locked, probe);
    EXPECT_EQ(probe->GetRefCount(), 2);
    locked->Release();

    probe->Release();
    EXPECT_EQ(destroyed, 1);
    // After the reassignments the registration order is second, first, and telling runs backwards
    // through it, giving 1, 2. Without the repeated Assign of first it would be 2, 1.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));  // last registered first, each once
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(second.Lock(), nullptr);
}

TEST_F(ObjectShell, HolderThatReReferencesKeepsTheObject) {
    int destroyed = 0;
    Probe* probe = OrvanCreateObject<Probe>(&destroyed);
    RecordingRef holder(nullptr, 1);
    holder.revive = true;
    holder.Assign(probe);
    // The count falls to zero and the holder is told, but its AddRef brings the count back to 1,
    // so the destructor does not run.
    probe->Release();
    EXPECT_EQ(destroyed, 0);
    ASSERT_EQ(holder.revived, probe);
    EXPECT_EQ(probe->GetRefCount(), 1);
    // The holder is emptied even though the object lives on; only the plain pointer in revived
    // still leads to it.
    EXPECT_EQ(holder.Get(), nullptr);
    // The holder is no longer registered, so it is not told again. Otherwise revive, still true,
    // would take another reference and destroyed would stay 0.
    holder.revived->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ObjectShell, HolderOfAnObjectWithoutWeakSideStaysEmpty) {
    // An IRoot whose queries all fail, as an object of a foreign library.
    struct Plain : INotify {
        const ClassRecord* GetClassInfo() override { return nullptr; }
        bool QueryInterface(const Zu::IID&, void**, int32_t) override { return false; }
        void AddRef() override { ++refs; }
        // Only counts and never deletes, as the object lives on the stack of the test.
        void Release() override { --refs; }
        void* GetReserved() override { return nullptr; }
        int32_t GetRefCount() override { return refs; }
        IRoot* GetRoot() override { return this; }
        void Destroy() override {}
        bool Notify(void*) override { return false; }
        int refs = 1;
    } plain;
    OrvanWeakRef<INotify> holder;
    holder.Assign(&plain);
    // Assign finds no weak side to register with because the query fails, so the holder remains
    // empty; refs still at 1 shows that no reference was taken or lost on the way.
    EXPECT_EQ(holder.Lock(), nullptr);
    EXPECT_EQ(plain.refs, 1);
}

TEST_F(ObjectShell, RegisteredFactoryMakesInstances) {
    Zu::ClassRegistration registration{Probe::Record(), &OrvanClassFactory<Probe>, 0};
    ZuClasses->RegisterClasses(&registration, 1);
    void* out = nullptr;
    ASSERT_TRUE(OrvanCreateInstance("Probe", IidProbe(), &out));
    auto* probe = static_cast<INotify*>(out);
    // The single reference belongs to the caller, so the one Release below ends the instance.
    EXPECT_EQ(probe->GetRefCount(), 1);
    EXPECT_EQ(OrvanLiveInstances("Probe"), liveBefore + 1);
    probe->Release();
    // An interface the class does not offer: the new object is gone again.
    EXPECT_FALSE(OrvanCreateInstance("Probe", Zu::IID("IOrvanStream"), &out));
    EXPECT_EQ(OrvanLiveInstances("Probe"), liveBefore);
}
