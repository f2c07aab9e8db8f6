// The skeleton as the engine drives it: entry points, dispatch of every operation name, the
// fault path, and the audio control operations against a peer on the real bus.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "axis2_skel_SiteControl_v1_1.h"
#include "smi_namespaces.h"

namespace {

using servicetest::autoEqEcho;
using servicetest::eventually;
using bindingtest::canonical;
using sktest::Frame;

// The generic fault is matched as a whole string, both as an operation's answer and as the
// serialised node that on_fault returns, so a change of wording or namespace shows up in several
// tests at once.
const std::string kGenericFault = "<fault>SiteControl_v1_1|http://www.quorin.example/kq/ws/smi/v1 failed</fault>";
// What the dispatcher logs when a name matches none of its branches. One test demands that it is
// absent and another that it is present; the second keeps the first from passing merely because
// the wording changed.
const std::string kInvalidOm = "axis2_svc_skel_SiteControl_v1_1 service ERROR: invalid OM parameters in request\n";

// One operation and the namespace that belongs to it. The dispatch test uses ns twice, to build
// the request and to check the response element.
struct OperationRow {
    const char* name;
    const char* ns;
};

// The service's operations in the order the dispatcher compares them.
const OperationRow kOperations[] = {
    {"getWayCount", SMI_NS_V1_1}, {"getSerialNumber", SMI_NS_V1_1}, {"getSystemVersions", SMI_NS_V1_1},
    {"getWayParams", SMI_NS_V1_1}, {"isBassManagementEnabled", SMI_NS_V1_0}, {"setVeltoConfig", SMI_NS_V1_0},
    {"setMute", SMI_NS_V1_0}, {"getDeviceInfo", SMI_NS_V1_0}, {"isVeltoContent", SMI_NS_V1_0},
    {"isForcePcmControlEnabled", SMI_NS_V1_1}, {"getVeltoConfig", SMI_NS_V1_0}, {"forcePcmControl", SMI_NS_V1_1},
    {"enableGlobalEq", SMI_NS_V1_0}, {"getMute", SMI_NS_V1_0}, {"setWayParams", SMI_NS_V1_1},
    {"getTestSignalOutput", SMI_NS_V1_0}, {"getTestSignalMode", SMI_NS_V1_0}, {"enableBassManagement", SMI_NS_V1_0},
    {"setWayFilter", SMI_NS_V1_1}, {"enableAutoEqMode", SMI_NS_V1_0}, {"getBitstreamInfo", SMI_NS_V1_1},
    {"getMeterIndicatorValue", SMI_NS_V1_1}, {"getSiteInfo", SMI_NS_V1_1}, {"getVeltoConfigInfo", SMI_NS_V1_0},
    {"getWayFilters", SMI_NS_V1_1}, {"isGlobalEqEnabled", SMI_NS_V1_0}, {"deleteWayFilter", SMI_NS_V1_1},
    {"setTestSignalMode", SMI_NS_V1_0}, {"setTestSignalOutput", SMI_NS_V1_0}, {"setGain", SMI_NS_V1_0},
    {"getGain", SMI_NS_V1_0}, {"isAutoEqModeEnabled", SMI_NS_V1_0},
};

// Builds the request element for an operation: "setMute" with an inner text gives an
// n:setMuteRequest element around that text. The inner text goes in as it is, without escaping, so
// callers must pass well-formed XML.
std::string request(const std::string& operation, const std::string& ns, const std::string& inner = "")
{
    return "<n:" + operation + "Request xmlns:n=\"" + ns + "\">" + inner + "</n:" + operation + "Request>";
}

std::string v10(const std::string& operation, const std::string& inner = "")
{
    return request(operation, SMI_NS_V1_0, inner);
}

// Tests here act from two sides: they call the skeleton as the engine would, and watch or feed the
// bus through peer. A control operation is therefore checked by its answer as well as by the
// frames it did or did not send.
class SkeletonTest : public servicetest::ServiceTest {
protected:
    // Frames of one kind that reach the peer within ms.
    template <typename T>
    std::vector<T> framesOf(int ms)
    {
        std::vector<Frame> frames;
        // The predicate accepts no frame, so nothing ends the collection early and ms is what
        // limits it. Tests that expect silence rely on this.
        peer.collect(frames, ms, [](const Frame&) { return false; });
        std::vector<T> out;
        for (const Frame& f : frames)
            if (f.is<T>())
                out.push_back(f.as<T>());
        return out;
    }
    // Peer holderAddress holds AutoEQ mode, as the processor's echo reports it.
    void holdAutoEq(const std::string& holderAddress)
    {
        // The order matters: the skeleton brings up the state manager, and its announcement shows
        // that it has joined the bus. An echo sent earlier could be missed, and the waits below
        // would then run out. The helper has to return void, because the ASSERT macros leave it
        // with a plain return.
        skeleton();
        ipc::ThreadStartedMessage_10 hello;
        ASSERT_TRUE(peer.waitFor(hello, 3000));
        // The token matches no request of this process, so the mode and its owner have to be taken
        // from the echo alone, without a waiting caller.
        peer.send(autoEqEcho(true, holderAddress, "token-of-another-worker"));
        ASSERT_TRUE(eventually([] { return StateManager::instance()->getParameterManager()->isAutoEqModeEnabled(); }));
        // The cached mode and the control lock are read through different objects, so both are
        // awaited. An outsider being refused shows that the lock is in force.
        ASSERT_TRUE(eventually([&] { return !StateManager::instance()->isPeerAllowedToControlSystem("10.0.0.99"); }));
    }
    sktest::BusProbe peer;
};

// Each name runs its own branch: its response, its request's reading error, or its fault (the
// stored room configuration does not exist).
TEST_F(SkeletonTest, EveryOperationNameReachesItsBranch)
{
    // The operations that can answer a request element without children. The others either need a
    // child element or, like getVeltoConfig, depend on stored data.
    const std::set<std::string> answering = {"getMute", "getGain", "isBassManagementEnabled", "isGlobalEqEnabled",
                                             "isAutoEqModeEnabled", "isForcePcmControlEnabled", "getSerialNumber",
                                             "getSystemVersions", "getDeviceInfo", "isVeltoContent",
                                             "getTestSignalOutput", "getTestSignalMode", "getBitstreamInfo",
                                             "getMeterIndicatorValue", "getSiteInfo", "getVeltoConfigInfo"};
    axis2_svc_skeleton_t* s = skeleton();
    for (const OperationRow& op : kOperations) {
        clearLog();
        // The log and the error number decide below which outcome is checked, so leftovers of the
        // previous operation would put this one in the wrong branch.
        env.resetError();
        const std::string name = op.name;
        // This calls invoke alone, without on_fault. A failing operation therefore shows as an
        // empty answer with its error number still readable, not as a fault document.
        axiom_node_t* answer = s->ops->invoke(s, env, parse(request(name, op.ns)), context(name));
        const std::string written = text(answer);
        EXPECT_FALSE(log().has(kInvalidOm)) << name;
        if (answering.count(name)) {
            // Only the start of the response is checked, name and namespace, since the content
            // depends on the state of the system.
            EXPECT_NE(written.find("<n:" + name + "Response xmlns:n=\"" + op.ns + "\""), std::string::npos)
                << name << ": " << written;
        } else if (log().contains("adb_" + name + "Request_deserialize")) {
            // The empty request lacks a required element, so reading it fails and the operation
            // gives no answer.
            EXPECT_EQ(written, "") << name;
            EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_DATA_ELEMENT_IS_NULL) << name;
        } else {
            // The last branch is open to one name only. An operation that neither answers nor logs
            // a reading error, and is not getVeltoConfig, fails here instead of slipping through.
            EXPECT_EQ(name, "getVeltoConfig");
            EXPECT_EQ(written, "") << name;
            EXPECT_EQ(env.errorNumber(), AXIS2_SKEL_SITECONTROL_V1_1_GETVELTOCONFIG_FAULT_FAULT) << name;
        }
    }
}

TEST_F(SkeletonTest, UnknownNamesGetTheGenericFault)
{
    // The name must match exactly: other capitals, a prefix, the element name with its Request
    // suffix and the empty name are all rejected. The body is a valid setMute request, so the name
    // alone causes the fault.
    for (const char* name : {"SetMute", "setmute", "urn:SetMute", "setMuteRequest", ""}) {
        clearLog();
        EXPECT_EQ(call(skeleton(), name, v10("setMute", "<shouldBeMuted>true</shouldBeMuted>")), kGenericFault)
            << name;
        EXPECT_TRUE(log().has(kInvalidOm)) << name;
    }
}

TEST_F(SkeletonTest, UnreadableRequestGetsTheGenericFault)
{
    // The request element is there but its shouldBeMuted child is not. The operation name is
    // valid, so this reaches the reading step, unlike the unknown names above.
    EXPECT_EQ(call(skeleton(), "setMute", v10("setMute")), kGenericFault);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_DATA_ELEMENT_IS_NULL);
    EXPECT_TRUE(log().has("NULL returnted from the adb_setMuteRequest_deserialize: This should be due to an "
                          "invalid XML"));
    // A request that could not be read must not have muted anything, so no mute frame may appear
    // within 200 ms.
    EXPECT_TRUE(framesOf<ipc::GlobalMuteMessage_10>(200).empty());
}

TEST_F(SkeletonTest, OnFaultByErrorNumberWithoutDocument)
{
    axis2_svc_skeleton_t* s = skeleton();
    struct Case {
        int number;
        bool generic;
    };
    // The values sit on both sides of a range: 2727 and 2759 give NULL when no document is stored,
    // while their neighbours 2726 and 2760 give the generic fault, as do 0, 226 and 5000.
    for (const Case& c : {Case{0, true}, Case{226, true}, Case{2726, true}, Case{2727, false}, Case{2742, false},
                          Case{2759, false}, Case{2760, true}, Case{5000, true}}) {
        env.resetError();
        axutil_error_set_error_number(env.env()->error, c.number);
        axiom_node_t* detail = parse("<detail/>");
        axiom_node_t* fault = s->ops->on_fault(s, env, detail);
        if (c.generic) {
            ASSERT_NE(fault, nullptr) << c.number;
            // The generic fault is attached to the detail node passed in as well as returned, so
            // it belongs to that tree.
            EXPECT_EQ(axiom_node_get_parent(fault, env), detail);
            char* written = axiom_node_to_string(fault, env);
            EXPECT_EQ(std::string(written), kGenericFault) << c.number;
            // The string was allocated through the environment and has to go back to the same
            // allocator.
            AXIS2_FREE(env.env()->allocator, written);
        } else {
            EXPECT_EQ(fault, nullptr) << c.number;
        }
    }
}

TEST_F(SkeletonTest, RefusedControlGetsItsFaultDocument)
{
    holdAutoEq("10.0.0.5");
    const std::string document =
        "<n:fault xmlns:n=\"" SMI_NS_V1_0 "\" xmlns:xsi=\"" SMI_NS_XSI "\" xmlns:n0=\"" SMI_NS_TYPES
        "\" xsi:type=\"fault\"><n0:reason>Operation Prohibited During AutoEQ Mode</n0:reason></n:fault>";
    struct Case {
        const char* operation;
        std::string body;
        // The error number left after the refusal. Each operation has its own, and all five lie
        // between 2727 and 2759, where on_fault gives the stored document or nothing, not the
        // generic fault.
        int code;
    };
    // All five are sent by a peer that does not hold the mode. Switching AutoEQ on is among them,
    // so a second peer cannot take the mode over from the holder.
    const Case cases[] = {
        {"setGain", v10("setGain", "<gain>40</gain>"), 2757},
        {"setMute", v10("setMute", "<shouldBeMuted>true</shouldBeMuted>"), 2733},
        {"enableBassManagement", v10("enableBassManagement", "<enable>false</enable>"), 2745},
        {"enableGlobalEq", v10("enableGlobalEq", "<enable>false</enable>"), 2739},
        {"enableAutoEqMode", v10("enableAutoEqMode", "<enable>true</enable>"), 2747},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical(call(skeleton(), c.operation, c.body, "10.0.0.6")), canonical(document)) << c.operation;
        EXPECT_EQ(env.errorNumber(), c.code) << c.operation;
    }
    // No peer address: the empty text is no owner either.
    EXPECT_EQ(canonical(call(skeleton(), "setGain", v10("setGain", "<gain>40</gain>"), nullptr)), canonical(document));
    // Nothing of the refused requests reached the bus.
    std::vector<Frame> frames;
    peer.collect(frames, 200, [](const Frame&) { return false; });
    // Other frame types may turn up in the window and are accepted; only the five types listed
    // here must be missing.
    for (const Frame& f : frames)
        EXPECT_TRUE(f.type != 1003 && f.type != 1004 && f.type != 1057 && f.type != 1058 && f.type != 1061) << f.type;
    // The slot is emptied: the next fault of that number without a document gives none.
    axutil_error_set_error_number(env.env()->error, 2757);
    EXPECT_EQ(skeleton()->ops->on_fault(skeleton(), env, parse("<detail/>")), nullptr);
}

TEST_F(SkeletonTest, AutoEqHolderAndReadsAndForcedPcmGoOn)
{
    holdAutoEq("10.0.0.5");
    // Frames from the setup are discarded, so the mute and PCM frames awaited below come from the
    // calls of this test.
    peer.drain();
    EXPECT_EQ(call(skeleton(), "setMute", v10("setMute", "<shouldBeMuted>true</shouldBeMuted>"), "10.0.0.5"),
              "<n:setMuteResponse xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    ipc::GlobalMuteMessage_10 mute;
    EXPECT_TRUE(peer.waitFor(mute, 2000));
    EXPECT_TRUE(mute.mute);
    // The reads come from a peer that is not the holder: the lock covers changes, not queries.
    for (const char* read : {"getMute", "getGain", "isBassManagementEnabled", "isGlobalEqEnabled",
                             "isAutoEqModeEnabled"})
        EXPECT_NE(call(skeleton(), read, v10(read), "10.0.0.6").find(std::string(read) + "Response"),
                  std::string::npos)
            << read;
    // Sent by the peer that is not the holder, yet it is carried out: forcePcmControl is not
    // subject to the AutoEQ lock, unlike the five operations of the previous test.
    EXPECT_EQ(call(skeleton(), "forcePcmControl", request("forcePcmControl", SMI_NS_V1_1, "<enable>true</enable>"),
                   "10.0.0.6"),
              "<n:forcePcmControlResponse xmlns:n=\"" SMI_NS_V1_1 "\"><result>1</result></n:forcePcmControlResponse>");
    ipc::ForcePcmControlMessage_10 force;
    EXPECT_TRUE(peer.waitFor(force, 2000));
    EXPECT_TRUE(force.forcePCM);
}

TEST_F(SkeletonTest, ReadsBeforeAnyRecordAndGainChanges)
{
    axis2_svc_skeleton_t* s = skeleton();
    // Holds the namespace attribute together with the closing bracket of the start tag, so the
    // expected texts are name + n0 + content. The forced PCM response uses the other namespace and
    // is written out in full.
    const std::string n0 = " xmlns:n=\"" SMI_NS_V1_0 "\">";
    // These are the values given while no peer has sent any record yet: gain 70, bass management
    // and global EQ on, AutoEQ and forced PCM off.
    EXPECT_EQ(call(s, "getGain", v10("getGain")), "<n:getGainResponse" + n0 + "<gain>70</gain></n:getGainResponse>");
    EXPECT_EQ(call(s, "isBassManagementEnabled", v10("isBassManagementEnabled")),
              "<n:isBassManagementEnabledResponse" + n0 + "<enabled>true</enabled></n:isBassManagementEnabledResponse>");
    EXPECT_EQ(call(s, "isGlobalEqEnabled", v10("isGlobalEqEnabled")),
              "<n:isGlobalEqEnabledResponse" + n0 + "<enabled>true</enabled></n:isGlobalEqEnabledResponse>");
    EXPECT_EQ(call(s, "isAutoEqModeEnabled", v10("isAutoEqModeEnabled")),
              "<n:isAutoEqModeEnabledResponse" + n0 + "<enabled>false</enabled></n:isAutoEqModeEnabledResponse>");
    EXPECT_EQ(call(s, "isForcePcmControlEnabled", request("isForcePcmControlEnabled", SMI_NS_V1_1)),
              "<n:isForcePcmControlEnabledResponse xmlns:n=\"" SMI_NS_V1_1
              "\"><enabled>false</enabled></n:isForcePcmControlEnabledResponse>");
    // The range check below compares against this starting value, so it must be in the cache
    // before a gain is set.
    ASSERT_TRUE(eventually([] { return StateManager::instance()->getParameterManager()->getGlobalGain() == 70; }));
    peer.drain();

    // Out of range: answered, nothing sent, the gain unchanged.
    EXPECT_EQ(call(s, "setGain", v10("setGain", "<gain>150</gain>")), "<n:setGainResponse xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    // The response to 150 looks like that of an accepted gain. Only the silent bus and the
    // unchanged 70 tell the two cases apart.
    EXPECT_TRUE(framesOf<ipc::PostBChainGainMessage_10>(200).empty());
    EXPECT_NE(call(s, "getGain", v10("getGain")).find("<gain>70</gain>"), std::string::npos);

    // In range: sent, and answered from the cache at once.
    EXPECT_EQ(call(s, "setGain", v10("setGain", "<gain>40</gain>")), "<n:setGainResponse xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    // The peer has confirmed nothing at this point, so the 40 can only come from the value the
    // service stored itself.
    EXPECT_NE(call(s, "getGain", v10("getGain")).find("<gain>40</gain>"), std::string::npos);
    ipc::PostBChainGainMessage_10 gain;
    ASSERT_TRUE(peer.waitFor(gain, 2000));
    EXPECT_EQ(gain.uigain, 40u);

    // Mute is answered from the confirmation only.
    EXPECT_EQ(call(s, "setMute", v10("setMute", "<shouldBeMuted>true</shouldBeMuted>")),
              "<n:setMuteResponse xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    // The request has gone out but no confirmation has come back, so the old state is still
    // reported. It changes once the peer sends the mute message below.
    EXPECT_NE(call(s, "getMute", v10("getMute")).find("<isMuted>false</isMuted>"), std::string::npos);
    ipc::GlobalMuteMessage_10 confirm = servicetest::zeroed<ipc::GlobalMuteMessage_10>();
    confirm.mute = true;
    peer.send(confirm);
    EXPECT_TRUE(eventually([&] { return call(s, "getMute", v10("getMute")).find("<isMuted>true") != std::string::npos; }));
}

TEST_F(SkeletonTest, SkeletonsShareOneStateManagerThatOutlivesThem)
{
    axis2_svc_skeleton_t* first = nullptr;
    axis2_svc_skeleton_t* second = nullptr;
    // The entry point is called directly to get two separate skeletons in one process, which is
    // what makes the sharing visible.
    ASSERT_EQ(axis2_get_instance(&first, env), AXIS2_SUCCESS);
    StateManager* manager = StateManager::instance();
    ASSERT_EQ(axis2_get_instance(&second, env), AXIS2_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(StateManager::instance(), manager);
    // One bus member: one announcement.
    EXPECT_EQ(framesOf<ipc::ThreadStartedMessage_10>(300).size(), 1u);

    // The return value tells the cases apart: 0 for a null skeleton, 1 for one that was removed.
    EXPECT_EQ(axis2_remove_instance(nullptr, env), 0);
    EXPECT_EQ(axis2_remove_instance(first, env), 1);
    EXPECT_EQ(axis2_remove_instance(second, env), 1);
    // Both skeletons are gone, yet the manager pointer is still used: its lifetime is not tied to
    // theirs.
    EXPECT_TRUE(manager->isRunning());
    ipc::GlobalMuteMessage_10 confirm = servicetest::zeroed<ipc::GlobalMuteMessage_10>();
    confirm.mute = true;
    peer.send(confirm);
    // The running flag alone would not show that the bus is still served; a mute message arriving
    // in the cache does.
    EXPECT_TRUE(eventually([&] { return manager->getParameterManager()->getGlobalMute(); }));
}

}  // namespace
