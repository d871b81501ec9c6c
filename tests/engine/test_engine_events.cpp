// The stand-in engine's per-tick event service and script callbacks.
#include "TestSupport.h"

#include <vector>

namespace {

struct Listener : IOrvanEvents {
    std::vector<int>* log = nullptr;
    int id = 0;
    std::function<void()> action;
    void OnEvent(int32_t, int32_t, void*, void*, void*) override {
        log->push_back(id);
        if (action) action();
    }
};

}  // namespace

TEST(EngineEvents, TickCallsListenersInOrderAndHonoursChangesMadeDuringIt) {
    std::vector<int> log;
    Listener a, b, c, late;
    for (auto [l, id] : {std::pair{&a, 1}, {&b, 2}, {&c, 3}, {&late, 4}}) {
        l->log = &log;
        l->id = id;
    }
    size_t before = OrvanEventListenerCount();
    ZuOS->AddEventListener(&a, 0);
    ZuOS->AddEventListener(&b, 0);
    ZuOS->AddEventListener(&c, 0);
    // The first listener removes the third and adds a fourth: the third is
    // not called any more, the fourth from the next tick on.
    a.action = [&] {
        ZuOS->RemoveEventListener(&c, 0);
        ZuOS->AddEventListener(&late, 0);
        a.action = nullptr;
    };
    OrvanTick();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    log.clear();
    OrvanTick();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 4}));
    for (Listener* l : {&a, &b, &late}) ZuOS->RemoveEventListener(l, 0);
    ZuOS->RemoveEventListener(&c, 0);  // absent: nothing
    EXPECT_EQ(OrvanEventListenerCount(), before);
}

TEST(EngineEvents, ScriptCallbackStatusesAndReplacementDuringTheCall) {
    OrvanScriptCallback callback;
    EXPECT_FALSE(callback.IsValid());
    EXPECT_EQ(callback.Call(nullptr), OrvanScriptCallback_NoCallable);

    std::vector<int32_t> seen;
    OrvanSetTestCallback(callback, [&](IRoot*, const std::vector<int32_t>& args) {
        seen = args;
        // Replacing the callable inside its own call must not end the call.
        OrvanSetTestCallback(callback, [](IRoot*, const std::vector<int32_t>&) { return false; });
        seen.push_back(int32_t(seen.size()));
        return true;
    });
    const int32_t size[2] = {640, 360};
    EXPECT_EQ(callback.Call(nullptr, size, 2), OrvanScriptCallback_Called);
    EXPECT_EQ(seen, (std::vector<int32_t>{640, 360, 2}));
    EXPECT_EQ(callback.Call(nullptr), OrvanScriptCallback_Raised);
    OrvanSetTestCallback(callback, {});
    EXPECT_FALSE(callback.IsValid());
}
