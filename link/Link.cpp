#include "Link.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>
#include <utility>
#include <vector>

#include "FrameLine.h"
#include "Trace.h"
#include "qdx_fork.h"

namespace {

// The fork handler is in place from the moment the library is loaded.
[[maybe_unused]] const bool kForksCounted = qdxsys::countForks();

constexpr size_t kTextSize = 32;
// One exchange, from the request's first byte to the reply's last.
constexpr std::chrono::milliseconds kExchangeLimit{500};

// Indexed by reply command code (9 and above share the last).
const char ErrorPrefixes[CMD_SYSTEM + 1][kTextSize] = {
    "",
    "IO error: ",
    "Get echo error: ",
    "Get info error: ",
    "Set address error: ",
    "Get address error: ",
    "Set data error: ",
    "Get data error: ",
    "Get limits error: ",
    "System error: ",
};

// Indexed by reply status (6 and above share the last).
const char ErrorMessages[STATUS_UNKNOWN + 1][kTextSize] = {
    "",
    "invalid packet.",
    "device busy.",
    "device not ready.",
    "invalid parameters.",
    "device not responding.",
    "unknown.",
};

// Reply data a request expects: its status byte and the values it asks for.
size_t minimumReply(uint8_t command)
{
    switch (command) {
    case CMD_SET: return 1;
    case CMD_GET: return 4;
    case CMD_LIM: return 2;
    default: return 0;
    }
}

bool hasStatusByte(uint8_t code)
{
    return code != CMD_ECHO && code != CMD_INFO;
}

// Value byte count and channel bits of request byte 0. bits is signed and the
// division rounds toward zero; only the low four bits of the count fit.
uint8_t requestHeader(int8_t bits, uint8_t channels)
{
    const int count = (static_cast<int>(bits) + 7) / 8;
    return static_cast<uint8_t>(((count & 0x0F) << 4) | (channels & CHANNEL_BITS));
}

uint8_t lowestChannel(uint8_t mask)
{
    if (mask & 1)
        return 1;
    if (mask & 2)
        return 2;
    if (mask & 4)
        return 4;
    return 0;
}

struct OpenDevices {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> devices;  // path, identity
};

// Never destroyed: handles may be closed while the process exits.
OpenDevices &registry()
{
    static OpenDevices *r = new OpenDevices;
    return *r;
}

void registerOpen(const char *path, const std::string &identity)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().devices.emplace_back(path, identity);
}

void registerClosed(const char *path)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto &list = registry().devices;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == path) {
            list.erase(it);
            return;
        }
    }
}

}  // namespace

namespace openDevices {
bool find(const std::string &path, std::string &identity)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const auto &entry : registry().devices) {
        if (entry.first == path) {
            identity = entry.second;
            return true;
        }
    }
    return false;
}
}  // namespace openDevices

const char *openFailureText(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return "";
    case OpenFailure::Absent: return "absent (no such device)";
    case OpenFailure::Busy: return "busy (held by another program)";
    case OpenFailure::Permission: return "permission denied (is the user in the dialout group?)";
    case OpenFailure::CannotOpen: return "cannot be opened (not a serial device)";
    case OpenFailure::LineSetup: return "the line cannot be set up";
    case OpenFailure::NotAnswering: return "not answering";
    case OpenFailure::OtherIdentity: return "another identity";
    }
    return "";
}

std::string openFailurePhrase(OpenFailure failure, const std::string &serial,
                              const std::string &path, bool heldHere)
{
    const std::string where = path.empty() ? "device" : path;
    if (failure != OpenFailure::Busy)
        return "cannot open " + where + ": " + openFailureText(failure);
    std::string text =
        serial.empty() ? "controller at " + where : "controller " + serial + " (" + where + ")";
    text += heldHere ? " is busy: this program holds it open already"
                     : " is busy: another program holds it (the panel, another qdxctl or a script)";
    return text;
}

std::string Probe::phrase() const
{
    return openFailurePhrase(failure, serial, path, heldHere);
}

Probe probeDevice(Link &link, uint32_t index)
{
    Probe probe;
    probe.failure = link.open(index);
    probe.path = link.path();
    switch (probe.failure) {
    case OpenFailure::None:
    case OpenFailure::OtherIdentity: probe.identity = link.identityText(); break;
    case OpenFailure::Busy: {
        char serial[SERIAL_NUMBER_SIZE] = {};
        FT_GetDeviceInfoDetail(index, nullptr, nullptr, nullptr, nullptr, serial, nullptr, nullptr);
        probe.serial = serial;
        std::string identity;
        probe.heldHere = openDevices::find(probe.path, identity);
        break;
    }
    default: break;
    }
    return probe;
}

bool Link::setErrorText(unsigned code, unsigned status)
{
    if (!hasStatusByte(static_cast<uint8_t>(code)))
        status = STATUS_OK;
    if (status == STATUS_OK)
        code = CMD_NOP;
    if (code > CMD_SYSTEM)
        code = CMD_SYSTEM;
    if (status > STATUS_UNKNOWN)
        status = STATUS_UNKNOWN;

    const char *prefix = ErrorPrefixes[code];
    const char *message = ErrorMessages[status];
    const size_t prefixLength = std::strlen(prefix);
    const size_t messageLength = std::strlen(message);
    static_assert(2 * (kTextSize - 1) < kLastErrorSize, "prefix and message must fit");
    std::memcpy(lastError_, prefix, prefixLength);
    std::memcpy(lastError_ + prefixLength, message, messageLength);
    lastError_[prefixLength + messageLength] = '\0';
    return status == STATUS_OK;
}

// No valid reply: the library's own text; Io when the transport itself failed.
Outcome Link::fail()
{
    // The requests this exchange sent are pending: when they went out is
    // taken as now, which is never earlier than it was.
    if (sentThisExchange_)
        lastSent_ = frameline::Clock::now();
    setErrorText(CMD_ERR, STATUS_NOT_RESPONDING);
    lastStatus_ = 0;
    const FT_STATUS status = port_.status();
    return status == FT_IO_ERROR || status == FT_INVALID_HANDLE ? Outcome::Io
                                                                : Outcome::NotResponding;
}

void Link::note(const char *text)
{
    constexpr size_t kNoteMax = 255;
    note_.assign(text, std::min(std::strlen(text), kNoteMax));
    lastStatus_ = 0;
}

void Link::Pending::add(uint8_t code)
{
    // Requests of one code sent one after another share an entry.
    if (count > 0 && codes[count - 1] == code) {
        ++runs[count - 1];
        return;
    }
    if (count == kCapacity) {
        // Never reached: a barrier is only sent with a code not pending or
        // the newest one's, so each code has at most two entries.
        std::copy(codes + 1, codes + count, codes);
        std::copy(runs + 1, runs + count, runs);
        --count;
    }
    codes[count] = code;
    runs[count] = 1;
    ++count;
}

bool Link::Pending::has(uint8_t code) const
{
    for (size_t i = 0; i < count; ++i) {
        if (codes[i] == code)
            return true;
    }
    return false;
}

// The controller answers in order, each request at most once: a reply with
// this code answers the oldest pending request with it, or a later one when
// the controller dropped that. Taking the oldest never puts us ahead of the
// line, so a reply taken for the newest request is that request's own.
void Link::Pending::answered(uint8_t code)
{
    for (size_t i = 0; i < count; ++i) {
        if (codes[i] != code)
            continue;
        // Everything before it was dropped; one request of its run answered.
        const size_t drop = --runs[i] == 0 ? i + 1 : i;
        std::copy(codes + drop, codes + count, codes);
        std::copy(runs + drop, runs + count, runs);
        count -= drop;
        return;
    }
}

bool Link::sendRequest(uint8_t command, uint8_t length, const uint8_t *data)
{
    pending_.add(command);
    sentThisExchange_ = true;
    const bool tracing = trace::enabled();
    uint8_t frame[wake::kMaxFrameSize];
    size_t frameSize = 0;
    const bool sent = frameline::sendFrame(
        port_, 0, command, length, data, tracing ? frame : nullptr, tracing ? &frameSize : nullptr);
    if (tracing)
        trace::request(path_, frame, frameSize, sent);
    return sent;
}

bool Link::receiveReply(frameline::Clock::time_point deadline, uint8_t &command, uint8_t &length,
                        bool huntLimit, size_t expected)
{
    const bool tracing = trace::enabled();
    uint8_t address = 0;
    frameline::Capture capture;
    const bool whole = frameline::receiveFrame(port_, LINE_READ_TIMEOUT_MS, deadline, address,
                                               command, rx_, length, kDataSize,
                                               tracing ? &capture : nullptr, huntLimit, expected);
    if (tracing)
        trace::reply(path_, capture.bytes, capture.count, capture.skipped, whole, command, rx_,
                     length < kDataSize ? length : kDataSize);
    return whole;
}

// Some earlier request went unanswered, so its reply may still arrive or be
// waiting in the input. A barrier request is sent, and every frame is taken
// as the answer to the oldest pending request with its code (never ahead of
// the line: a later one only when the controller dropped that one) until
// everything sent before the barrier is answered: then the next frame
// answers the next request. The barriers only ask (identity, limits, a
// position read). A barrier's code is one that no pending request has, so
// that its reply is its own; when every code is pending (a controller that
// dropped several requests in a row), the code of the newest pending
// request, when that is a barrier's other than the request's: the line is
// then in step once only that run is pending, and the request's reply is
// read past that run's replies. *tail receives that code (0 for none).
// Failing both, the pending requests are taken as dropped once no frame has
// come for kLostAfter since the last request was sent; a controller that
// answers within kLostAfter always has a frame on its way by then.
bool Link::resynchronise(frameline::Clock::time_point deadline, uint8_t command, uint8_t &tail)
{
    static constexpr std::chrono::milliseconds kLostAfter{1200};
    tail = 0;
    if (!sendBarrier(command) &&
        frameline::Clock::now() - std::max(lastSent_, lastFrame_) >= kLostAfter) {
        pending_.count = 0;
        return port_.purgeInput();
    }
    for (;;) {
        if (pending_.count == 0)
            return true;
        if (barrierTail_ != 0 && pending_.count == 1 && pending_.codes[0] == barrierTail_) {
            tail = barrierTail_;
            return true;
        }
        uint8_t replyCommand = 0;
        uint8_t replyLength = 0;
        // Whatever came in since is read through, noise included: every
        // reply in it answers a pending request.
        if (!receiveReply(deadline, replyCommand, replyLength, false))
            return false;
        lastFrame_ = frameline::Clock::now();
        pending_.answered(replyCommand);
        if (!barrierSent_ && !sendBarrier(command) && port_.status() != FT_OK)
            return false;
    }
}

// Sends a barrier (see resynchronise); false when no code can serve (or the
// write failed).
bool Link::sendBarrier(uint8_t command)
{
    static constexpr uint8_t kBarriers[] = {CMD_INFO, CMD_LIM, CMD_GET};
    barrierSent_ = false;
    barrierTail_ = 0;
    uint8_t code = 0;
    for (const uint8_t candidate : kBarriers) {
        if (!pending_.has(candidate)) {
            code = candidate;
            break;
        }
    }
    if (code == 0 && pending_.count != 0) {
        const uint8_t newest = pending_.codes[pending_.count - 1];
        for (const uint8_t candidate : kBarriers) {
            if (candidate == newest && newest != command)
                code = barrierTail_ = newest;
        }
    }
    if (code == 0)
        return false;
    // GET: the position of channel 1, whose reading changes nothing.
    const uint8_t position[GET_REQUEST_LENGTH] = {0x31, 0x21};
    barrierSent_ = sendRequest(code, code == CMD_GET ? GET_REQUEST_LENGTH : 0, position);
    return barrierSent_;
}

Outcome Link::exchange(uint8_t command, uint8_t length)
{
    sentThisExchange_ = false;
    note_.clear();
    std::memset(rx_, 0, kDataSize);
    lastStatus_ = 0;
    if (!port_.isOpen()) {
        if (forkedAway()) {
            std::snprintf(lastError_, sizeof lastError_, "%s",
                          "IO error: device opened by the parent process.");
            return Outcome::Io;
        }
        setErrorText(CMD_NOP, STATUS_OK);
        return Outcome::Ok;
    }

    const auto deadline = frameline::Clock::now() + kExchangeLimit;
    // With nothing pending, what waits in the input is noise: dropped. A
    // request still pending may have its reply there: it is read through
    // while the line is brought back in step.
    if (pending_.count == 0 && !port_.purgeInput())
        return fail();
    uint8_t tail = 0;
    if (pending_.count != 0) {
        const bool inStep = resynchronise(deadline, command, tail);
        // What the barrier read is not this request's reply.
        std::memset(rx_, 0, kDataSize);
        if (!inStep)
            return fail();
    }
    if (!sendRequest(command, length, tx_))
        return fail();

    uint8_t replyCommand = command;
    uint8_t replyLength = 0;
    // The reply's size on the wire without escapes: FEND, code, N, its data
    // and the check byte.
    const size_t expected = minimumReply(command) + 4;
    for (;;) {
        const bool whole = receiveReply(deadline, replyCommand, replyLength, true, expected);
        // A reply longer than the buffer is not one the controller sends:
        // the excess was dropped and the exchange fails rather than pass on
        // a cut reply as valid.
        if (!whole || replyLength > kDataSize)
            return fail();
        // A reply of the barriers' run still pending comes first.
        if (tail == 0 || replyCommand != tail || !pending_.has(tail))
            break;
        pending_.answered(tail);
        std::memset(rx_, 0, kDataSize);
    }

    if (replyCommand != command) {
        // Not this request's answer. A refusal keeps its own text; anything
        // else is no answer at all.
        const uint8_t status = hasStatusByte(replyCommand) && replyLength >= 1 ? rx_[0] : STATUS_OK;
        if (status == STATUS_OK)
            return fail();
        // The controller's refusal of this request, the last one pending.
        pending_.count = 0;
        setErrorText(replyCommand, status);
        lastStatus_ = status;
        return Outcome::Refused;
    }
    // Nothing but the barriers' run was pending before it: its own reply.
    pending_.count = 0;
    if (replyLength < minimumReply(command))
        return fail();
    if (setErrorText(replyCommand, rx_[0]))
        return Outcome::Ok;
    lastStatus_ = rx_[0];
    return Outcome::Refused;
}

Outcome Link::set(uint8_t mask, int8_t bits, uint8_t command, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    tx_[0] = requestHeader(bits, mask);
    tx_[1] = command;
    tx_[2] = static_cast<uint8_t>(v >> 16);
    tx_[3] = static_cast<uint8_t>(v >> 8);
    tx_[4] = static_cast<uint8_t>(v);
    return exchange(CMD_SET, SET_REQUEST_LENGTH);
}

Outcome Link::get(uint8_t mask, int8_t bits, uint8_t command, int32_t &value)
{
    tx_[0] = requestHeader(bits, lowestChannel(mask));
    tx_[1] = command;
    const Outcome outcome = exchange(CMD_GET, GET_REQUEST_LENGTH);
    value =
        static_cast<int32_t>((uint32_t{rx_[1]} << 16) | (uint32_t{rx_[2]} << 8) | uint32_t{rx_[3]});
    return outcome;
}

Outcome Link::limits(uint8_t &limits)
{
    const Outcome outcome = exchange(CMD_LIM, 0);
    limits = rx_[1];
    return outcome;
}

Outcome Link::identity()
{
    return exchange(CMD_INFO, 0);
}

bool Link::serialNumber()
{
    return port_.serialNumber(serial_);
}

bool Link::inChild() const
{
    return openedIn_.load(std::memory_order_relaxed) != qdxsys::forkGeneration() && port_.isOpen();
}

void Link::leaveToParent()
{
    // Only the forking thread runs in the child, so nothing else uses the
    // Link while its lock is replaced.
    mutex_.~FairLock();
    new (&mutex_) FairLock;
    registerClosed(path_);
    port_.close();
    pending_.count = 0;
    openedIn_.store(qdxsys::forkGeneration(), std::memory_order_relaxed);
    forkedAway_.store(true, std::memory_order_relaxed);
}

OpenFailure Link::open(uint32_t index)
{
    forkedAway_.store(false, std::memory_order_relaxed);
    openedIn_.store(qdxsys::forkGeneration(), std::memory_order_relaxed);
    if (port_.isOpen())
        close();
    if (FTX_GetDevicePath(index, path_, sizeof path_) != FT_OK)
        path_[0] = '\0';

    pending_.count = 0;
    if (!port_.open(index)) {
        switch (port_.openFailure()) {
        case FTX_OPEN_ABSENT: return OpenFailure::Absent;
        case FTX_OPEN_BUSY: return OpenFailure::Busy;
        case FTX_OPEN_PERMISSION: return OpenFailure::Permission;
        default: return OpenFailure::CannotOpen;
        }
    }
    OpenFailure failure = OpenFailure::None;
    if (!port_.setupLine(LINE_BAUD))
        failure = OpenFailure::LineSetup;
    else if (identity() != Outcome::Ok)
        failure = OpenFailure::NotAnswering;
    else if (std::strncmp(identityText(), IdentityString, IdentityLength) != 0)
        failure = OpenFailure::OtherIdentity;
    if (failure != OpenFailure::None) {
        port_.close();
        return failure;
    }
    openedIdentity_ = identityText();
    registerOpen(path_, openedIdentity_);
    return OpenFailure::None;
}

bool Link::close()
{
    if (forkedAway_.exchange(false, std::memory_order_relaxed))
        return true;  // the child's copy was closed when it was left
    if (!port_.isOpen())
        return false;
    registerClosed(path_);
    pending_.count = 0;
    return port_.close();
}
