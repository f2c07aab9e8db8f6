// The parameter client with the parameter store server and engine-sim on the bus: a setter's
// listener completes when the owner of the value (or the engine) confirms it.
#include "ClientFixture.h"

#include <future>
#include <sys/stat.h>

namespace rpctest {
namespace {

class ParameterClientWithStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* d : {"/quorin", "/quorin/kq", "/quorin/kq/data", "/quorin/kq/data/parameters"})
            mkdir(d, 0755);
        engine.reset(new sktest::ChildProcess({ENGINE_SIM_BIN}, "/tmp/engine-sim.log"));
        ASSERT_TRUE(engine->waitForOutput("engine-sim: ready", sktest::scaledMs(5000)));
        keeper.reset(new sktest::ChildProcess({STATEKEEPER_BIN}, "/tmp/statekeeper.log"));
        ASSERT_TRUE(keeper->waitForOutput("Persistence is ready", sktest::scaledMs(20000))) << keeper->output();
        client.reset(new rpc::ParameterManager(&member.manager));
        member.attach();  // the store re-sends what it owns
        ASSERT_TRUE(eventually([&]() { return bool(client->getMacro(5)); })) << "the store's values did not arrive";
        watcher.drain();  // until the store's re-broadcast has ended: no late value confirms a setter
    }

    void TearDown() override { member.stop(); }

    // Calls a setter with a listener and waits for the listener.
    bool completes(const std::function<void(rpc::ParameterManager::Listener)>& setter)
    {
        auto done = std::make_shared<std::promise<void>>();
        setter([done]() { done->set_value(); });
        return done->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

    std::unique_ptr<sktest::ChildProcess> engine, keeper;
    sktest::BusProbe watcher;
    ipc::test::BusMember member;
    std::unique_ptr<rpc::ParameterManager> client;
};

TEST_F(ParameterClientWithStoreTest, ListenersCompleteOnTheConfirmation)
{
    rpc::ParameterManager& c = *client;
    ASSERT_NE(40, c.getGlobalGain());
    EXPECT_TRUE(completes([&](rpc::ParameterManager::Listener l) { c.setGlobalGain(40, l); }));
    EXPECT_EQ(40, c.getGlobalGain());

    const bool muted = c.getGlobalMute();
    EXPECT_TRUE(completes([&](rpc::ParameterManager::Listener l) { c.setGlobalMute(!muted, l); }));
    EXPECT_EQ(!muted, c.getGlobalMute());

    EXPECT_TRUE(completes([&](rpc::ParameterManager::Listener l) { c.setTestSignalMode(true, ipc::TESTSIGNALTYPE_SWEEP, l); }));
    EXPECT_TRUE(c.getTestSignalEnabled());
    EXPECT_EQ(ipc::TESTSIGNALTYPE_SWEEP, c.getTestSignalType());

    ASSERT_NE(5, c.getGlobalMacro());
    EXPECT_TRUE(completes([&](rpc::ParameterManager::Listener l) { c.setGlobalMacro(5, l); }));
    EXPECT_EQ(5, c.getGlobalMacro());
    EXPECT_EQ(static_cast<int>(c.getMacro(5)->buttonAssignment), c.getMacroPreset());
}

}  // namespace
}  // namespace rpctest
