// Records with ever new name keys, as a faulty or hostile bus member sends them: speaker
// equalisers whose indices lie beyond every registered speaker. Shared by the test and
// the benchmark of the server's memory under such a flood.
#pragma once

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "messages.h"

namespace sktest {

// The resident size of a process in KiB (VmRSS), or -1.
inline long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Sends count equaliser records for the speakers first, first + 1, ...; every 2,000 records
// it sends a change of a registered value (uigain = ++marker) and waits for the server's
// echo, so that the server has taken all of them before the next batch. False when an echo
// does not come.
inline bool floodNewKeys(BusProbe& probe, int32_t first, int32_t count, uint32_t& marker)
{
    ipc::LocalEQConfigMessage_30 eq = zeroed<ipc::LocalEQConfigMessage_30>();
    for (int32_t i = 0; i < count; ++i) {
        eq.speakerIndex = first + i;
        probe.send(eq);
        if ((i + 1) % 2000 == 0 || i + 1 == count) {
            ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
            gain.uigain = ++marker;
            probe.send(gain);
            ipc::PostBChainGainMessage_10 echoed;
            const uint32_t expected = marker;
            if (!probe.waitFor<ipc::PostBChainGainMessage_10>(
                    echoed, 10000, [expected](const ipc::PostBChainGainMessage_10& m) { return m.uigain == expected; }))
                return false;
        }
    }
    return true;
}

}  // namespace sktest
