// Frames as the bus library puts them on the wire print as one line each.
#include "ipc/MessageManager.h"
#include "messages.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ipc;

TEST(MessagesBusFrames, SentRecordsPrintThroughTheDispatcher)
{
    std::ostringstream os;
    MessageManager manager;
    // Registered before send(), since this callback is where the frames come out. Returning
    // success lets the ASSERT on send() pass.
    manager.registerSendMessageCallback(
        [&os](uint32_t type, uint32_t version, const unsigned char* data, uint32_t length) {
            parseAndPrint(type, version, data, length, true, os);
            return IPC_RESULT_SUCCESS;
        });
    boost::shared_ptr<LocalEQPresetNameMessage_10> preset = boost::make_shared<LocalEQPresetNameMessage_10>();
    preset->presetIndex = 2;
    std::strcpy(preset->presetName, "Studio");
    preset->defined = true;
    ASSERT_EQ(IPC_RESULT_SUCCESS, manager.send(preset, MessageManager::THROTTLE_BEHAVIOR_ENFORCE));

    // One send() gives two lines, because the library first announces the sending thread with a
    // record of its own. The thread id equals getpid() because the test sends from the main
    // thread, where Linux uses the same number for both.
    const std::string expected = "ThreadStartedMessage_10 : {thread_id : " + std::to_string(getpid()) + ", }\n" +
                                 "LocalEQPresetNameMessage_10 : {presetIndex : 2, presetName : Studio, defined : 1, }\n";
    EXPECT_EQ(os.str(), expected);
}

}  // namespace
