// meter_flood [SECONDS]: a bus member that sends 10,000 speaker meter records per second
// (slots 0-9 in turn, changing levels) for SECONDS (default 10), for the benchmark script.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <boost/asio/io_service.hpp>

#include "ipc/NetlinkConnection.h"
#include "messages.h"

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    boost::asio::io_service ioService;
    ipc::NetlinkConnection connection(ioService);
    if (connection.initialize() != ipc::IPC_RESULT_SUCCESS) {
        std::cerr << "meter_flood: no bus connection\n";
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long sent = 0;
    // Bursts of 100 records every 10 ms.
    for (auto next = start; Clock::now() < end; next += std::chrono::milliseconds(10)) {
        for (int i = 0; i < 100; ++i, ++sent) {
            ipc::SpeakerMeterStateMessage_10 m{};
            m.speakerIndex = static_cast<uint32_t>(sent % 10);
            m.peakLevel = static_cast<int32_t>(sent % 40) - 20;
            m.rmsLevel = static_cast<int32_t>(sent % 30) - 20;
            connection.send(m.type(), m.getVersion(), reinterpret_cast<const unsigned char*>(&m), sizeof m);
        }
        std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
    }
    std::cout << "meter_flood: " << sent << " records\n";
    return 0;
}
