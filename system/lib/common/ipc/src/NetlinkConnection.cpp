/*
 * Carries bus frames over a netlink socket driven by a boost::asio loop. initialize opens the
 * socket and prepares the send buffer, which must happen before acceptOnly, registerCallback or a
 * send can succeed. Reading is a cycle: startRead waits for readability, onReadable fetches one
 * datagram, readHandler checks it, calls the receive function and arms the next wait. Sends share
 * one header buffer, one iovec array and one destination address without a lock, so callers must
 * serialise them.
 */
#include "ipc/NetlinkConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iostream>

#include <linux/filter.h>

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/throw_exception.hpp>
#include <log4cxx/logger.h>

#include "NetlinkSocket.h"

namespace ipc {

namespace {

// Offsets in a bus frame.
constexpr std::size_t LENGTH_OFFSET = 0;
// Offsets below 16 fall in the standard nlmsghdr: length, type, flags, and the sender in its port
// id field. The bus's own type, version and payload length follow, and the payload starts at 28.
constexpr std::size_t NETLINK_TYPE_OFFSET = 4;
constexpr std::size_t FLAGS_OFFSET = 6;
constexpr std::size_t SENDER_OFFSET = 12;
constexpr std::size_t TYPE_OFFSET = 16;
constexpr std::size_t VERSION_OFFSET = 20;
constexpr std::size_t PAYLOAD_LENGTH_OFFSET = 24;
constexpr std::size_t PAYLOAD_OFFSET = 28;

// A bit mask with one bit for each of the 32 groups it can express.
constexpr uint32_t ALL_GROUPS = 0xFFFFFFFFu;

static_assert(NetlinkConnection::BUFFER_SIZE == 32784, "send and receive buffer size");
// The largest payload and the 28 bytes before it fill the buffer exactly: 32756 + 28 = 32784.
static_assert(NetlinkConnection::MAX_PAYLOAD_LENGTH == 32756, "largest payload");
static_assert(sizeof(nlmsghdr) == NetlinkConnection::NETLINK_HEADER_SIZE, "netlink header size");
static_assert(sizeof(sockaddr_nl) == 12, "netlink address size");

log4cxx::LoggerPtr transportLogger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ipc.NetlinkConnection");
    return logger;
}

// Copying with memcpy avoids unaligned access and aliasing trouble; values stay in host byte
// order, which the socket filter in acceptOnly has to allow for.
void put32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }
void put16(unsigned char* at, uint16_t value) { std::memcpy(at, &value, sizeof(value)); }

uint32_t get32(const unsigned char* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

uint16_t get16(const unsigned char* at)
{
    uint16_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

sockaddr_nl busAddress(uint32_t port, uint32_t groups)
{
    // Cleared first so that the structure's padding is zero too.
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_pid = port;
    address.nl_groups = groups;
    return address;
}

}  // namespace

// Opens nothing; until initialize succeeds, sends and registerCallback return errors.
NetlinkConnection::NetlinkConnection(boost::asio::io_service& ioService)
    : src_addr(busAddress(0, ALL_GROUPS)),
      dest_addr(busAddress(0, ALL_GROUPS)),
      desc(ioService),
      requestPid(0),
      alive(std::make_shared<bool>(true))
{
    std::memset(iov, 0, sizeof(iov));
    std::memset(&msg, 0, sizeof(msg));
}

// A wait still pending is completed by the loop later, possibly after this object is gone. Its
// handler holds a share of the flag and, finding it false, leaves the object alone.
NetlinkConnection::~NetlinkConnection()
{
    *alive = false;
}

IpcResult NetlinkConnection::initialize()
{
    // A repeated call keeps the open socket and its buffers.
    if (desc.is_open())
        return IPC_RESULT_SUCCESS;

    src_addr = busAddress(0, ALL_GROUPS);
    const int fd = netlink::openBound(src_addr);
    if (fd < 0)
        return IPC_RESULT_SOCKET_CREATE_FAILED_ERROR;

    myBuffer.reset(new unsigned char[BUFFER_SIZE]());
    boost::system::error_code error;
    desc.assign(fd, error);
    // When assign fails, desc has not taken ownership, so the descriptor must be closed here or it
    // would leak.
    if (error) {
        ::close(fd);
        myBuffer.reset();
        return IPC_RESULT_SOCKET_CREATE_FAILED_ERROR;
    }

    dest_addr = busAddress(0, ALL_GROUPS);

    nlh.reset(new unsigned char[BUFFER_SIZE]());
    // Sender and flags are the same for all frames of this process and are written once. The
    // netlink type stays zero from the allocation, which is how receivers tell bus frames from
    // kernel notifications.
    put32(nlh.get() + SENDER_OFFSET, static_cast<uint32_t>(::getpid()));
    put16(nlh.get() + FLAGS_OFFSET, 0);

    // The bytes after the head stay zero: they are the padding of every frame.
    iov[0].iov_base = nlh.get();
    iov[0].iov_len = FRAME_HEADER_SIZE;
    // Only the length of this padding piece changes per send; iov[1], the payload, is filled in by
    // sendFrame.
    iov[2].iov_base = nlh.get() + FRAME_HEADER_SIZE;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_name = &dest_addr;
    msg.msg_namelen = sizeof(dest_addr);
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    return IPC_RESULT_SUCCESS;
}

// Needs a successful initialize. A second call replaces the receive function, and a queue that
// cannot be enlarged is only logged, since reading works with the smaller one.
IpcResult NetlinkConnection::registerCallback(const ReceiveFunction& receiveFunction)
{
    if (!desc.is_open() || !myBuffer)
        return IPC_RESULT_SOCKET_CREATE_FAILED_ERROR;
    callback = receiveFunction;
    if (!netlink::setReceiveQueue(desc.native_handle(), RECEIVE_QUEUE_BYTES)) {
        LOG4CXX_WARN(transportLogger(), "Could not enlarge the netlink IPC receive queue to "
                                            << RECEIVE_QUEUE_BYTES << " bytes: " << std::strerror(errno));
    }
    // At most one wait may be outstanding. If one is still pending, perhaps already cancelled by
    // unregisterCallback, its completion carries on the reading with the new function.
    if (!readPending)
        startRead();
    return IPC_RESULT_SUCCESS;
}

IpcResult NetlinkConnection::unregisterCallback()
{
    if (desc.is_open()) {
        boost::system::error_code ignored;
        // Cancelling makes the pending wait complete with operation_aborted on the loop;
        // readPending stays true until that completion has run.
        desc.cancel(ignored);
    }
    callback.clear();
    return IPC_RESULT_SUCCESS;
}

bool NetlinkConnection::isCallbackRegistered() const
{
    return !callback.empty();
}

// Has the kernel discard unwanted types before they take up space in the receive queue. An empty
// list drops all well-formed bus frames; duplicates are removed first. Needs an open socket.
IpcResult NetlinkConnection::acceptOnly(std::vector<uint32_t> typeIds)
{
    std::sort(typeIds.begin(), typeIds.end());
    typeIds.erase(std::unique(typeIds.begin(), typeIds.end()), typeIds.end());
    // The longest jump starts at instruction 1. With 200 types acceptAt is 223, so that jump is
    // 223 - 1 - 1 = 221, below the limit of 255.
    constexpr std::size_t MAX_TYPES = 200;  // keeps every jump within its 8-bit offset
    if (!desc.is_open() || typeIds.size() > MAX_TYPES)
        return IPC_RESULT_SOCKET_CREATE_FAILED_ERROR;

    // Socket filter over the datagram (loads of words and half-words are big-endian, the
    // frame's fields are in host order). Whatever readHandler would report or drop itself
    // passes: a datagram shorter than the frame header, a kernel notification, a payload
    // length past the datagram. Of the rest only the listed type ids pass.
    const uint32_t n = static_cast<uint32_t>(typeIds.size());
    // The program: 22 instructions of checks, one comparison per type id, "drop", "accept".
    const uint32_t acceptAt = 23 + n;
    // Filter jumps count from the instruction after the jump, hence the extra 1. With two types
    // acceptAt is 25, and the jump at 22 skips 2 instructions: the second comparison and the drop.
    auto toAccept = [acceptAt](uint32_t from) { return static_cast<uint8_t>(acceptAt - from - 1); };
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, FRAME_HEADER_SIZE, 0, toAccept(1)),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, NETLINK_TYPE_OFFSET),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, toAccept(3)),
        // The payload length, assembled from its bytes in little-endian order.
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, PAYLOAD_LENGTH_OFFSET + 3),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 8),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, PAYLOAD_LENGTH_OFFSET + 2),
        BPF_STMT(BPF_ALU | BPF_OR | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 8),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, PAYLOAD_LENGTH_OFFSET + 1),
        BPF_STMT(BPF_ALU | BPF_OR | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 8),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, PAYLOAD_LENGTH_OFFSET),
        BPF_STMT(BPF_ALU | BPF_OR | BPF_X, 0),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_STMT(BPF_ALU | BPF_SUB | BPF_K, FRAME_HEADER_SIZE),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 0, toAccept(20)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, TYPE_OFFSET),
    };
    // The filter loads the id as big-endian while the frame holds it in little-endian host order,
    // so the constant is swapped instead: id 10 is compared as 0x0A000000. A match jumps to
    // accept; a miss falls through to the next comparison and finally to the drop.
    for (uint32_t i = 0; i < n; ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __builtin_bswap32(typeIds[i]),
                                   toAccept(22 + i), 0));
    // Returning 0 discards the datagram; the largest value below keeps it at full length.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));

    sock_fprog filter;
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    // The kernel takes its own copy of the program, so the local vector may go out of scope
    // afterwards.
    if (::setsockopt(desc.native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) != 0)
        return IPC_RESULT_SOCKET_CREATE_FAILED_ERROR;
    return IPC_RESULT_SUCCESS;
}

IpcResult NetlinkConnection::send(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
{
    return sendFrame(type, version, data, length);
}

// Answers the sender of the frame last handed to the receive function, as unicast. Call it from
// within that function, before another frame replaces requestPid.
IpcResult NetlinkConnection::sendResponse(uint32_t type, uint32_t version, const unsigned char* data,
                                          uint32_t length)
{
    dest_addr.nl_pid = static_cast<uint32_t>(requestPid);
    dest_addr.nl_groups = 0;
    const IpcResult result = sendFrame(type, version, data, length);
    // Back to the multicast address that send relies on, whether or not the response went out.
    dest_addr.nl_pid = 0;
    dest_addr.nl_groups = ALL_GROUPS;
    return result;
}

IpcResult NetlinkConnection::sendFrame(uint32_t type, uint32_t version, const unsigned char* data,
                                       uint32_t length)
{
    // Widened to 64 bits so that a length near the 32-bit maximum cannot wrap around and pass the
    // check.
    if (static_cast<uint64_t>(length) + (FRAME_HEADER_SIZE - NETLINK_HEADER_SIZE) > MAX_PAYLOAD)
        return IPC_RESULT_LENGTH_ERROR;
    if (!nlh || !desc.is_open())
        return IPC_RESULT_SEND_MESSAGE_ERROR;

    // Header plus payload, rounded up to a multiple of 4. A 5-byte payload gives (5 + 31) & ~3 =
    // 36, which is 28 + 5 and 3 bytes of padding; an empty one gives 28 and no padding.
    const uint32_t netlinkLength = (length + 31u) & ~3u;
    unsigned char* head = nlh.get();
    put32(head + LENGTH_OFFSET, netlinkLength);
    put32(head + TYPE_OFFSET, type);
    put32(head + VERSION_OFFSET, version);
    put32(head + PAYLOAD_LENGTH_OFFSET, length);

    // One datagram gathered from the head, the payload where it lies and the padding.
    iov[1].iov_base = const_cast<unsigned char*>(data);
    // The payload is not copied, so data must stay valid until the system call returns. The cast
    // only satisfies the iovec type; sending does not write to it.
    iov[1].iov_len = length;
    iov[2].iov_len = netlinkLength - PAYLOAD_OFFSET - length;
    if (!netlink::sendFrame(desc.native_handle(), msg)) {
        std::perror("Send message error");
        return IPC_RESULT_SEND_MESSAGE_ERROR;
    }
    return IPC_RESULT_SUCCESS;
}

// The loop waits for the socket and the datagram is read here. (A read operation of the
// loop would save the re-arming of the wait, but its completion on a wake-up that finds
// nothing queued relies on the loop's per-thread state, which a library linking its own
// private copy of the loop, liblegacyproc for one, does not share.)
void NetlinkConnection::startRead()
{
    readPending = true;
    // The handler keeps its own share of the flag, so the flag can still be read after the
    // connection is destroyed.
    std::shared_ptr<bool> token = alive;
    desc.async_wait(boost::asio::posix::descriptor_base::wait_read,
                    [this, token](const boost::system::error_code& error) {
                        if (*token)
                            onReadable(error);
                    });
}

void NetlinkConnection::onReadable(const boost::system::error_code& error)
{
    // Cleared before anything else, because the paths below decide by it whether to arm a new
    // wait.
    readPending = false;
    if (error) {
        readHandler(error, 0);
        return;
    }
    std::size_t received = 0;
    const boost::system::error_code readError =
        netlink::receiveFrame(desc.native_handle(), myBuffer.get(), BUFFER_SIZE, received);
    // A wake-up with nothing queued is no error; wait again without bothering readHandler.
    if (readError == boost::asio::error::would_block || readError == boost::asio::error::try_again) {
        startRead();
        return;
    }
    readHandler(readError, received);
}

void NetlinkConnection::readHandler(const boost::system::error_code& error, std::size_t bytesTransferred)
{
    // Comes from a cancel. With no receive function registered the cycle ends here, and
    // registerCallback can start it anew.
    if (error == boost::asio::error::operation_aborted) {
        // A receive function registered again since the cancel keeps the loop reading.
        if (callback && !readPending)
            startRead();
        return;
    }

    // The kernel reports a full receive queue once as ENOBUFS and the socket stays usable, so
    // reading goes on. The lost frames are not recovered here.
    if (error == boost::asio::error::no_buffer_space || (!error && bytesTransferred == 0)) {
        LOG4CXX_WARN(transportLogger(),
                     "Netlink IPC receive queue overflowed; bus frames were lost ("
                         << (error ? error.message() : std::string("empty read")) << "), reading on");
        startRead();
        return;
    }

    if (error) {
        std::cerr << "Error reading the netlink IPC: " << error.value() << ";" << std::strerror(error.value())
                  << ";" << error.message() << "; bytes_transferred = " << bytesTransferred << std::endl;
        // No new wait has been armed, so reading stops; the exception leaves through the loop's
        // run call on the thread that runs it.
        BOOST_THROW_EXCEPTION(NetlinkReadException());
    }

    // Without a receive function the datagram is dropped, yet reading continues.
    if (callback) {
        const unsigned char* frame = myBuffer.get();
        // Has to come first: the header fields read below exist only in a datagram of at least
        // this size, and the subtraction in the payload check would wrap for a shorter one.
        if (bytesTransferred < FRAME_HEADER_SIZE) {
            LOG4CXX_WARN(transportLogger(), "Dropped a bus frame of " << bytesTransferred
                                                << " bytes: shorter than the " << FRAME_HEADER_SIZE
                                                << "-byte frame header");
        } else if (get16(frame + NETLINK_TYPE_OFFSET) != 0) {
            // Kernel notifications share the multicast groups; they are not bus frames.
            LOG4CXX_DEBUG(transportLogger(), "Dropped a netlink message of type "
                                                 << get16(frame + NETLINK_TYPE_OFFSET));
        } else {
            const uint32_t payloadLength = get32(frame + PAYLOAD_LENGTH_OFFSET);
            // The claimed length comes from the sender. For a 36-byte datagram at most 8 payload
            // bytes can be claimed; fewer are fine, as the rest is padding.
            if (payloadLength > bytesTransferred - FRAME_HEADER_SIZE) {
                LOG4CXX_WARN(transportLogger(), "Dropped a bus frame claiming " << payloadLength
                                                    << " payload bytes of which "
                                                    << bytesTransferred - FRAME_HEADER_SIZE << " arrived");
            } else {
                // Stored before the call so that the receive function can use sendResponse to
                // reach this sender.
                requestPid = static_cast<pid_t>(get32(frame + SENDER_OFFSET));
                // The payload pointer leads into myBuffer, which the next read overwrites; a
                // receiver that needs the bytes later must copy them.
                callback(get32(frame + TYPE_OFFSET), get32(frame + VERSION_OFFSET), frame + PAYLOAD_OFFSET,
                         payloadLength);
            }
        }
    }
    // Armed only after the receive function has returned, so the buffer is not refilled while it
    // is in use.
    startRead();
}

}  // namespace ipc
