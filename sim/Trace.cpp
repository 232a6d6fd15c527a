/*
 * Turns the simulator's wire traffic into trace lines. describeRequest and describeReply decode
 * frames into text, with the L6470 command inside a set or get request named by l6470Command.
 * bytes, exchange, note and droppedFrame each build text and pass it to line, which stamps it with
 * seconds since start and flushes. Each of these writers returns without output when no file is
 * set.
 */
#include "Trace.h"

#include <cinttypes>

#include "Driver.h"
#include "Wire.h"

namespace qdxsim {

using namespace l6470;

namespace {

// Indexed by register address, NOP at 0; callers check against kRegisterCount before indexing.
const char *const kRegisterNames[] = {
    "NOP",       "ABS_POS",    "EL_POS",     "MARK",     "SPEED",    "ACC",      "DEC",
    "MAX_SPEED", "MIN_SPEED",  "KVAL_HOLD",  "KVAL_RUN", "KVAL_ACC", "KVAL_DEC", "INT_SPEED",
    "ST_SLP",    "FN_SLP_ACC", "FN_SLP_DEC", "K_THERM",  "ADC_OUT",  "OCD_TH",   "STALL_TH",
    "FS_SPD",    "STEP_MODE",  "ALARM_EN",   "CONFIG",   "STATUS",
};

const char *statusName(std::uint8_t s)
{
    switch (s) {
    case kStatusOk: return "ok";
    case kStatusInvalidPacket: return "invalid packet";
    case kStatusBusy: return "device busy";
    case kStatusNotReady: return "not ready";
    case kStatusInvalidParameters: return "invalid parameters";
    case kStatusNotResponding: return "not responding";
    default: return "unknown";
    }
}

// snprintf cuts the text to 255 characters, so longer output is truncated rather than overflowing.
std::string format(const char *fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Tests run from exact values to wider masks: NOP, then bytes below 0x20 as SetParam of that
// register, GetParam by the masked register, commands with a direction bit, those also carrying
// the action bit, and finally exact bytes. dir is computed for every byte but printed only by the
// forms that carry it.
std::string l6470Command(std::uint8_t c, std::uint32_t v)
{
    const char *dir = (c & kDirBit) ? "fwd" : "rev";
    if (c == kNop)
        return "NOP";
    if (c < 0x20)
        return format("SetParam %s = 0x%06" PRIX32, c < kRegisterCount ? kRegisterNames[c] : "?",
                      v);
    if ((c & ~kParamMask) == kGetParam)
        return format("GetParam %s",
                      (c & kParamMask) < kRegisterCount ? kRegisterNames[c & kParamMask] : "?");
    switch (c & ~kDirBit) {
    case kRun:
        // The speed shown is the low 20 bits divided by kSpeedPerStepS.
        return format("Run %s 0x%05" PRIX32 " (%.2f steps/s)", dir, v,
                      (v & 0xFFFFF) / kSpeedPerStepS);
    case kMove: return format("Move %s %" PRIu32 " microsteps", dir, v & kPosMask);
    case kGoToDir: return format("GoTo_DIR %s 0x%06" PRIX32, dir, v);
    default: break;
    }
    switch (c & ~(kDirBit | kActBit)) {
    case kGoUntil:
        return format("GoUntil %s%s 0x%05" PRIX32 " (%.2f steps/s)", dir,
                      (c & kActBit) ? " mark" : "", v, (v & 0xFFFFF) / kSpeedPerStepS);
    case kReleaseSw: return format("ReleaseSW %s%s", dir, (c & kActBit) ? " mark" : "");
    default: break;
    }
    switch (c) {
    case kGoTo: return format("GoTo 0x%06" PRIX32, v);
    case kGoHome: return "GoHome";
    case kGoMark: return "GoMark";
    case kResetPos: return "ResetPos";
    case kResetDevice: return "ResetDevice";
    case kSoftStop: return "SoftStop";
    case kHardStop: return "HardStop";
    case kSoftHiZ: return "SoftHiZ";
    case kHardHiZ: return "HardHiZ";
    case kGetStatus: return "GetStatus";
    default: return format("unknown command 0x%02X", c);
    }
}

// Bit i is channel i+1: mask 5 gives "ch1,3" and 0 gives "no channel".
std::string channels(std::uint8_t mask)
{
    std::string s;
    for (int i = 0; i < 3; ++i)
        if (mask & (1u << i))
            s += (s.empty() ? "ch" : ",") + std::to_string(i + 1);
    return s.empty() ? "no channel" : s;
}

}  // namespace

std::string Trace::describeRequest(const Frame &f)
{
    std::string s;
    // The address prefix appears only when the frame carries one.
    if (f.hasAddress)
        s += format("address %u, ", f.address);
    switch (f.command) {
    case kCmdInfo: return s + "identity" + (f.data.empty() ? "" : " (with data)");
    case kCmdLim: return s + "limits" + (f.data.empty() ? "" : " (with data)");
    case kCmdSet:
        if (f.data.size() != kSetLength)
            return s + format("set with %zu data bytes", f.data.size());
        // Set data: [0] holds the channel mask in its low three bits, [1] the L6470 command byte,
        // [2..4] a big-endian 24-bit value, so bytes 12 34 56 give 0x123456.
        return s + "set " + channels(f.data[0] & 0x07) + " " +
               l6470Command(f.data[1], std::uint32_t{f.data[2]} << 16 |
                                           std::uint32_t{f.data[3]} << 8 | f.data[4]);
    case kCmdGet:
        if (f.data.size() != kGetLength)
            return s + format("get with %zu data bytes", f.data.size());
        // A get carries no value, so 0 is passed; GetParam prints only the register.
        return s + "get " + channels(f.data[0] & 0x07) + " " + l6470Command(f.data[1], 0);
    default: return s + format("command %u with %zu data bytes", f.command, f.data.size());
    }
}

std::string Trace::describeReply(const Frame &request, const Reply &r)
{
    // An identity request with no data and no address is answered with plain text, printed in
    // quotes instead of as a status.
    if (r.command == kCmdInfo && request.data.empty() && !request.hasAddress)
        return "identity \"" + std::string(r.data.begin(), r.data.end()) + "\"";
    if (r.data.empty())
        return "no data";
    // Otherwise the first reply byte is the status; a 4-byte get reply adds its 24-bit value and a
    // 2-byte limits reply its switch byte.
    std::string s = format("status %u (%s)", r.data[0], statusName(r.data[0]));
    if (r.command == kCmdGet && r.data.size() == 4)
        s += format(" value 0x%06X", r.data[1] << 16 | r.data[2] << 8 | r.data[3]);
    if (r.command == kCmdLim && r.data.size() == 2)
        s += format(" switches 0x%02X", r.data[1]);
    return s;
}

void Trace::line(Time t, const std::string &device, const char *kind, const std::string &text)
{
    if (!file_)
        return;
    // Seconds since start, printed with microsecond digits.
    const double s = std::chrono::duration<double>(t - start_).count();
    std::fprintf(file_, "%.6f %s %s %s\n", s, device.c_str(), kind, text.c_str());
    // Flushed after each line so the file stays current while the simulator runs or if it is
    // killed.
    std::fflush(file_);
}

void Trace::bytes(Time t, const std::string &device, const char *kind,
                  std::span<const std::uint8_t> data)
{
    if (!file_ || data.empty())
        return;
    std::string hex;
    // Space-separated two-digit hex, e.g. "02 1F A0".
    for (std::uint8_t b : data)
        hex += format(hex.empty() ? "%02X" : " %02X", b);
    line(t, device, kind, hex);
}

void Trace::exchange(Time t, const std::string &device, const Exchange &x)
{
    if (!file_)
        return;
    // The request and its reply line share the time t.
    line(t, device, "req", describeRequest(x.request));
    switch (x.fate) {
    case Exchange::Fate::Silent:
        line(t, device, "rep", "none: the controller is silent (fault)");
        break;
    case Exchange::Fate::Dropped:
        line(t, device, "rep", describeReply(x.request, x.reply) + ", dropped (fault)");
        break;
    case Exchange::Fate::Answered:
        line(t, device, "rep",
             describeReply(x.request, x.reply) + (x.badCheck ? ", with a bad check (fault)" : ""));
        break;
    }
}

void Trace::note(Time t, const std::string &device, const std::string &text)
{
    line(t, device, "note", text);
}

void Trace::droppedFrame(Time t, const std::string &device)
{
    line(t, device, "note", "frame dropped: bad check, broken escape or bad command byte");
}

}  // namespace qdxsim
