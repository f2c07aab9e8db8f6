// smpte mode: the answering side of the auxiliary content synchronisation protocol.
#include "captionctl.h"
#include "smpte_codec.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMessageMax = 2048;          // largest message accepted, header included
// 2048 - 20 = 2028 bytes, the largest value get() accepts.
constexpr int kValueMax = kMessageMax - SMPTE_HEADER_LENGTH;
// Must stay at least kMessageMax and kResponseCapacity, since buffer_ takes both a whole request
// and the response built over it.
constexpr int kBufferSize = 4096;          // where requests are read and responses built
constexpr int kResponseCapacity = 2048;
constexpr int kReadWaitSeconds = 2;        // wait for the rest of a message
constexpr int kStartLease = 2;             // idle wait before the first NEW_LEASE
constexpr time_t kProcessingWindow = 40;   // GET_STATUS reports "Processing" this long
constexpr uint8_t kStatusProcessing = 10;

time_t systemNow(void *) { return time(nullptr); }

// Returns what select() returns: above 0 when there is something to read, 0 when the time is up,
// -1 on error. The context and the last argument are not used. fd must be below FD_SETSIZE.
int systemWait(void *, int fd, int seconds, int)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{seconds, 0};
    return select(fd + 1, &set, nullptr, nullptr, &tv);
}

// False when the system reports the connection in a state other than established; a failed
// query says nothing.
bool established(int socket)
{
    tcp_info info;
    socklen_t len = sizeof(info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return true;
    return info.tcpi_state == TCP_ESTABLISHED;
}

// Answers the requests of one connection, one at a time. run() waits, get() fills buffer_,
// handle() parses a copy and builds the response into buffer_, and send() writes it out. The
// socket is not closed here, and clock must not be null.
class Responder {
public:
    Responder(const cc_options *options, int socket, const smpte_clock *clock)
        : options_(options), socket_(socket), clock_(clock)
    {
    }

    int run()
    {
        // The one way out is a connection that is no longer established. Timeouts, failed reads
        // and requests that cannot be parsed leave the loop running.
        for (;;) {
            if (!established(socket_)) {
                fputs("[error] remote smpte peer disconnected\n", stderr);
                return -1;
            }
            // A lease of 0 s would turn the idle wait into a spin: wait a second at least.
            int wait = lease_ < 1 ? 1 : lease_;
            // The last argument is 1 for this idle wait and 0 for the waits inside a message, so a
            // replacement clock can tell them apart.
            if (clock_->wait_readable(clock_->context, socket_, wait, 1) <= 0) {
                fprintf(stderr, "[error] %d seconds timeout\n", lease_);
                continue;
            }
            // Taken once per request, before it is read. GET_STATUS and SET_LOCATION both use this
            // value, so the processing window runs from request to request and not from when a
            // response was sent.
            requestTime_ = clock_->now(clock_->context);
            int length = get();
            if (length < 0) {
                fputs("[error] read failure\n", stderr);
                continue;
            }
            if (verbose()) {
                printf("[info ] ---------- new request (%d bytes) ---------------\n", length);
                cc_dump_hex("[info ] < ", buffer_, static_cast<size_t>(length));
            }
            handle(static_cast<size_t>(length));
            // Covers requests that return without reaching send(), so their output is not held
            // back during the next wait.
            fflush(stdout);
        }
    }

private:
    bool verbose() const { return options_ != nullptr && options_->verbose; }

    // Reads one message into the buffer; returns its length, or -1 with its warning written.
    int get()
    {
        int have = 0;
        int value = 0;
        // value is 0 until the header is complete, so the loop first aims at 20 bytes and then at
        // the full message: a value of 8 moves the target to 28.
        while (have < SMPTE_HEADER_LENGTH + value) {
            if (!established(socket_)) {
                fputs("[warning] disconnected socket\n", stderr);
                return -1;
            }
            // The limit applies to each read, so a message that keeps arriving in pieces may take
            // longer than this in total.
            int ready = clock_->wait_readable(clock_->context, socket_, kReadWaitSeconds, 0);
            if (ready <= 0) {
                fprintf(stderr, "[warning] select timeout in function smpte_get %d\n", ready);
                return -1;
            }
            // Asks for no more than the header, then no more than this message's value, so bytes
            // of a following request stay in the socket for the next call.
            int want = have < SMPTE_HEADER_LENGTH ? SMPTE_HEADER_LENGTH : SMPTE_HEADER_LENGTH + value;
            ssize_t n = read(socket_, buffer_ + have, static_cast<size_t>(want - have));
            if (n < 0) {
                perror("read");
                return -1;
            }
            if (n == 0)
                return -1;  // the peer closed; the state check notices it next
            have += static_cast<int>(n);
            // Reads stop exactly at the header's end, so this holds once per message, however the
            // header was split. A value of 0 ends the loop right after it.
            if (have == SMPTE_HEADER_LENGTH) {
                if (buffer_[16] != SMPTE_LONG_FORM) {
                    fputs("[error] missing expected byte 0x83\n", stderr);
                    return -1;
                }
                value = (buffer_[17] << 16) | (buffer_[18] << 8) | buffer_[19];
                // Has to come before any value byte is read, because it keeps the reads within
                // buffer_. A value of 2028 passes and 2029 is refused.
                if (value > kValueMax) {
                    fprintf(stderr, "[error] buffer underflow: %d bytes > maximum size %d\n",
                            SMPTE_HEADER_LENGTH + value, kMessageMax);
                    return -1;
                }
            }
        }
        return have;
    }

    // Compares the whole 16-byte key, so a message with the right kind byte but another prefix
    // does not match.
    bool isKind(size_t length, smpte_kind kind) const
    {
        uint8_t key[SMPTE_KEY_LENGTH];
        smpte_make_key(kind, key);
        return length >= SMPTE_KEY_LENGTH && memcmp(buffer_, key, sizeof(key)) == 0;
    }

    // Each branch parses the copy, prints the request and builds a response under the same
    // identifier. A request that fails to parse gets no response.
    void handle(size_t length)
    {
        // Requests are parsed from a copy: the buffer then takes the response.
        uint8_t request[kBufferSize];
        memcpy(request, buffer_, length);
        uint32_t id = 0;
        int built = 0;
        bool announce = false;
        if (isKind(length, SMPTE_ANNOUNCE_REQUEST)) {
            int32_t peerTime = 0;
            char *description = nullptr;
            if (smpte_parse_announce_request(request, length, &id, &peerTime, &description) < 0) {
                fputs("[error] parse announce request failure\n", stderr);
                return;
            }
            printf("  ANNOUNCE( time:%d, desc:'%s')\n", peerTime, cc_printable(description).c_str());
            free(description);
            // Reads the clock again, so the peer gets the time at which the response is built and
            // not requestTime_.
            built = smpte_build_announce_response_at(buffer_, kResponseCapacity, id, "test",
                                                     clock_->now(clock_->context));
            // Changes only the wording of the error that send() prints.
            announce = true;
        } else if (isKind(length, SMPTE_NEW_LEASE_REQUEST)) {
            uint32_t seconds = 0;
            if (smpte_parse_new_lease_request(request, length, &id, &seconds) < 0) {
                fputs("[error] parse new_lease request failure\n", stderr);
                return;
            }
            printf("  NEW_LEASE(%lu seconds)\n", static_cast<unsigned long>(seconds));
            built = smpte_build_new_lease_response(buffer_, kResponseCapacity, id);
            // The lease becomes the idle wait from the next round of run(). It is capped to fit an
            // int: 4000000000 becomes 2147483647. A lease of 0 is kept here and raised to 1 second
            // in run().
            lease_ = static_cast<int>(seconds > INT32_MAX ? INT32_MAX : seconds);
        } else if (isKind(length, SMPTE_GET_STATUS_REQUEST)) {
            if (smpte_parse_get_status_request(request, length, &id) < 0) {
                fputs("[error] parse get_status request failure\n", stderr);
                return;
            }
            // After a SET_LOCATION at 1000, requests from 1000 to 1039 get status 10 and one at
            // 1040 gets 0. With lastLocation_ still 0, a present-day clock gives 0.
            bool processing = requestTime_ < lastLocation_ + kProcessingWindow;
            uint8_t status = processing ? kStatusProcessing : 0;
            printf("  GET_STATUS() = %d\n", status);
            built = smpte_build_get_status_response(buffer_, kResponseCapacity, id, status,
                                                    processing ? "Processing" : nullptr);
        } else if (isKind(length, SMPTE_SET_LOCATION_REQUEST)) {
            uint32_t playout = 0;
            char *location = nullptr;
            if (smpte_parse_set_location_request(request, length, &id, &playout, &location) < 0) {
                fputs("[error] parse set_location request failure\n", stderr);
                return;
            }
            printf("  SET_LOCATION( %lu, '%s')\n", static_cast<unsigned long>(playout), cc_printable(location).c_str());
            free(location);
            built = smpte_build_set_location_response(buffer_, kResponseCapacity, id, 0, nullptr);
            // This branch sends for itself so that the location time is set after the response,
            // then returns to avoid a second send. The time is set even if sending failed.
            send(built, false);
            lastLocation_ = requestTime_;
            return;
        } else if (isKind(length, SMPTE_OUTPUT_MODE_REQUEST)) {
            uint8_t mode = 0;
            if (smpte_parse_output_mode_request(request, length, &id, &mode) < 0) {
                fputs("[error] parse output_mode request failure\n", stderr);
                return;
            }
            printf("  OUTPUT_MODE(%d)\n", mode);
            built = smpte_build_output_mode_response(buffer_, kResponseCapacity, id, 0, nullptr);
        } else if (isKind(length, SMPTE_UPDATE_TIMELINE_REQUEST)) {
            uint32_t playout = 0;
            uint64_t position = 0;
            int32_t numerator = 0, denominator = 0;
            // No extension is wanted, so the items are still checked for form and length but their
            // values are passed over.
            if (smpte_parse_update_timeline_request(request, length, &id, &playout, &position, &numerator,
                                                    &denominator, nullptr) < 0) {
                fputs("[error] parse update_timeline failure\n", stderr);
                return;
            }
            printf("  UPDATE_TIMELINE( %lu, %llu, %d/%d)\n", static_cast<unsigned long>(playout),
                   static_cast<unsigned long long>(position), numerator, denominator);
            built = smpte_build_update_timeline_response(buffer_, kResponseCapacity, id, 0, nullptr);
        } else {
            fputs("[error] Unknown request\n", stderr);
            return;
        }
        send(built, announce);
    }

    void send(int built, bool announce)
    {
        // Puts the request's printed line out before any error on stderr and before the peer gets
        // the response.
        fflush(stdout);
        if (built < 0) {
            fputs("[error] build response error\n", stderr);
            return;
        }
        if (verbose())
            cc_dump_hex("[info ] > ", buffer_, static_cast<size_t>(built));
        const char *notSent = announce ? "[error] some bytes were not sent!\n" : "[error] some bytes were not sent\n";
        if (!established(socket_)) {
            fputs(notSent, stderr);
            return;
        }
        int sent = 0;
        // write() may take only part of the response: with 20 of 30 bytes sent, the next call
        // starts at byte 20. An interrupted call is repeated from the same place.
        while (sent < built) {
            ssize_t n = write(socket_, buffer_ + sent, static_cast<size_t>(built - sent));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                perror("write");
                fputs(notSent, stderr);
                return;
            }
            sent += static_cast<int>(n);
        }
    }

    // May be null, which counts as not verbose.
    const cc_options *options_;
    int socket_;
    const smpte_clock *clock_;
    // Seconds, as the peer asked for them. Can be 0, so run() raises it before waiting.
    int lease_ = kStartLease;
    time_t requestTime_ = 0;
    time_t lastLocation_ = 0;
    uint8_t buffer_[kBufferSize] = {};
};

}  // namespace

// Both functions ignore their context, hence the null.
const smpte_clock smpte_system_clock = {systemNow, systemWait, nullptr};

// Blocks until the connection is no longer established and then returns -1, its one result. A null
// clock selects the system clock.
int smpte_serve_with_clock(const cc_options *options, int socket, const smpte_clock *clock)
{
    Responder responder(options, socket, clock != nullptr ? clock : &smpte_system_clock);
    return responder.run();
}

int smpte_serve(const cc_options *options, int socket)
{
    return smpte_serve_with_clock(options, socket, &smpte_system_clock);
}
