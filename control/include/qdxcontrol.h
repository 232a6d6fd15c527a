/*
 * qdxcontrol.h - the L6470 command layer of the Quodrix host software as a C
 * interface: the driver's operations in engineering units, and the device
 * behaviour every front end shares (initialise, home, wait, decoded status),
 * over a controller opened with the handle interface of qdxlink_handle.h
 * (qdx_open / qdx_close). Library: libqdxcontrol.so.1.
 *
 * Names: every function begins with qdxc_, every constant with QDXC_.
 *
 * Units:
 *   position      microsteps of the current step mode, 22-bit signed range
 *                 -2097152 .. 2097151
 *   speed         full steps per second
 *   acceleration  full steps per second squared
 *   power         percent of the supply (0 .. 99.6)
 *   supply        volts
 *
 * Channels: mask as in qdxlink.h (bit 0 channel 1, bit 1 channel 2, bit 2
 * channel 3). A write goes to every channel in mask; a read comes from the
 * lowest channel in mask. A mask with no channel bit is QDX_BAD_ARGUMENT.
 *
 * Results: qdx_result of qdxlink_handle.h. A value outside its documented
 * range is QDX_BAD_ARGUMENT and nothing is sent: nothing is clamped
 * silently. A read's out value is written only on QDX_OK. The reason of a
 * failed exchange is the handle's error text (qdx_error).
 *
 * Threads: no state here; the handle's lock serialises each exchange. A
 * multi-exchange behaviour (initialise, home, wait) may interleave with
 * another thread's exchanges on the same handle.
 */
#ifndef QDXCONTROL_H
#define QDXCONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "qdxlink_handle.h"

#if defined(QDXCONTROL_BUILD)
#define QDXCONTROL_API __attribute__((visibility("default")))
#else
#define QDXCONTROL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Results: every function that can fail returns a qdx_result, defined once in
 * qdxlink_handle.h for both libraries. The layer's own outcomes have these
 * names as well (the same values, not new ones):
 *   QDXC_TIMEOUT        a wait ran out; the motor is not stopped by the layer
 *   QDXC_CANCELLED      a wait was ended by its cancel flag
 *   QDXC_STOPPED_SHORT  a move ended elsewhere than its target (Added in 1.3)
 *   QDXC_FAULT          a driver fault ended a move or lasts (Added in 1.3)
 * Results are marked QDX_NODISCARD: GCC and Clang warn where one is ignored.
 */
#define QDXC_TIMEOUT QDX_TIMEOUT
#define QDXC_CANCELLED QDX_CANCELLED
#define QDXC_STOPPED_SHORT QDX_STOPPED_SHORT
#define QDXC_FAULT QDX_FAULT

/* ---- the device's facts (Added in 1.3) -------------------------------------
 * Every range, default and policy number of the driver lives here, so that a
 * front end (qdxctl, the panel, the Python package, help texts) shows and
 * checks the values the layer itself applies, and writes none of its own. */

/* The quantities the layer takes in engineering units. */
typedef enum qdxc_quantity {
    QDXC_Q_POSITION = 0,        /* ABS_POS, a GoTo target: microsteps, 22-bit signed */
    QDXC_Q_RUN_SPEED = 1,       /* Run: full steps/s, magnitude; the sign is the direction */
    QDXC_Q_MAX_SPEED = 2,       /* MAX_SPEED: full steps/s */
    QDXC_Q_FULL_STEP_SPEED = 3, /* FS_SPD: full steps/s */
    QDXC_Q_ACCELERATION = 4,    /* ACC and DEC: full steps/s^2 */
    QDXC_Q_POWER = 5,           /* KVAL_HOLD, KVAL_RUN, KVAL_ACC, KVAL_DEC: percent of the supply */
    QDXC_Q_HOME_SPEED = 6,      /* GoUntil (homing): full steps/s, from qdxc_home_speed_min() */
    QDXC_Q_STEP_MODE = 7,       /* STEP_MODE: 0 full step .. 7 1/128 microstep */
    QDXC_Q_CONFIG = 8,          /* the CONFIG word */
    QDXC_Q_COUNT = 9
} qdxc_quantity;

typedef struct qdxc_range_info {
    double min;       /* the smallest value the layer accepts */
    double max;       /* the largest (for QDXC_Q_RUN_SPEED the largest magnitude) */
    int whole;        /* 1 when only whole numbers are taken */
    const char *unit; /* "microsteps", "full steps/s", "full steps/s^2", "%", ""; static */
    const char *text; /* the range as the layer's messages show it, e.g. "14.55 .. 59590"; static */
} qdxc_range_info;

/* The quantity's range and unit into *info. QDX_BAD_ARGUMENT for an unknown
 * quantity or a null info. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_range(qdxc_quantity quantity,
                                                            qdxc_range_info *info);

/* The homing speed used where none is given (the panel's Home button,
 * qdxctl home, the Python package's home()), full steps/s: 50. */
QDXCONTROL_API double QDX_CALL qdxc_home_speed_default(void);

/* The raw values a register takes through qdxc_set_register, into *min and
 * *max (nulls ignored): 0 .. 2^bits - 1, and for the position registers
 * (ABS_POS, MARK) also the negative positions of the 22-bit range.
 * *is_signed (null ignored) is 1 for a register read back as a signed number
 * (the positions). QDX_BAD_ARGUMENT for an index out of range. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_register_raw_range(size_t index, int32_t *min,
                                                                         int32_t *max,
                                                                         int *is_signed);

/* ---- status ------------------------------------------------------------ */

/* The named conditions of the STATUS word, each true when the condition
 * holds (the layer undoes the driver's active-low bits). */
typedef enum qdxc_flag {
    QDXC_FLAG_HIZ = 0,               /* "hiz": bridges in high impedance */
    QDXC_FLAG_BUSY = 1,              /* "busy": a command is under way */
    QDXC_FLAG_SWITCH_CLOSED = 2,     /* "switch_closed" */
    QDXC_FLAG_SWITCH_EVENT = 3,      /* "switch_event": latched */
    QDXC_FLAG_FORWARD = 4,           /* "forward": direction bit */
    QDXC_FLAG_CMD_NOT_PERFORMED = 5, /* "cmd_not_performed": latched */
    QDXC_FLAG_WRONG_CMD = 6,         /* "wrong_cmd": latched */
    QDXC_FLAG_UVLO = 7,              /* "uvlo": undervoltage, latched */
    QDXC_FLAG_THERMAL_WARNING = 8,   /* "thermal_warning" */
    QDXC_FLAG_THERMAL_SHUTDOWN = 9,  /* "thermal_shutdown" */
    QDXC_FLAG_OVERCURRENT = 10,      /* "overcurrent": latched */
    QDXC_FLAG_STALL_A = 11,          /* "stall_a": step loss bridge A, latched */
    QDXC_FLAG_STALL_B = 12,          /* "stall_b": step loss bridge B, latched */
    QDXC_FLAG_STEP_CLOCK = 13,       /* "step_clock": step-clock mode */
    QDXC_FLAG_COUNT = 14
} qdxc_flag;

/* Motion state (MOT_STATUS). */
typedef enum qdxc_motion {
    QDXC_STOPPED = 0,
    QDXC_ACCELERATING = 1,
    QDXC_DECELERATING = 2,
    QDXC_CONSTANT_SPEED = 3
} qdxc_motion;

/* 1 when the flag holds in the status word, 0 when not, -1 for an unknown flag. */
QDXCONTROL_API int QDX_CALL qdxc_status_flag(uint16_t status, qdxc_flag flag);
/* The flag's name as above ("busy", "switch_closed", ...), "" when unknown. Static. */
QDXCONTROL_API const char *QDX_CALL qdxc_flag_name(qdxc_flag flag);
QDXCONTROL_API qdxc_motion QDX_CALL qdxc_status_motion(uint16_t status);
/* "stopped", "accelerating", "decelerating", "constant speed". Static. */
QDXCONTROL_API const char *QDX_CALL qdxc_motion_name(qdxc_motion motion);

/* STATUS register as read, without clearing the latched flags. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_get_status(qdx_device *device, uint8_t mask,
                                                                 uint16_t *status);
/* The driver's GetStatus command: the status word, clearing latched flags. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_clear_status(qdx_device *device, uint8_t mask,
                                                                   uint16_t *status);

/* ---- registers --------------------------------------------------------- */

/* The driver's registers by name ("ABS_POS", "MAX_SPEED", ...), in address
 * order: index 0 .. qdxc_register_count() - 1. */
QDXCONTROL_API size_t QDX_CALL qdxc_register_count(void);
/* Name (static, "" when out of range), address and width in bits. */
QDXCONTROL_API const char *QDX_CALL qdxc_register_name(size_t index);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_register_info(size_t index, uint8_t *address,
                                                                    int8_t *bits, int *writable);
/* Index of a register by name (case-insensitive), or -1. */
QDXCONTROL_API int QDX_CALL qdxc_register_find(const char *name);
/* The register's raw value in its unit as text (e.g. "1000.06 steps/s",
 * "-1200 microsteps"), into text of size bytes: cut to size - 1 characters
 * and always terminated, as snprintf does (32 bytes hold every register). */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_register_format(size_t index, int32_t raw,
                                                                      char *text, size_t size);
/* The register's raw value as a number in its unit; *unit (when not null)
 * is set to a static text such as "steps/s", "microsteps", "%", "V".
 * QDX_BAD_ARGUMENT for a register shown without a unit (bit fields such as
 * CONFIG and STATUS, EL_POS, the slopes). */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_register_value(size_t index, int32_t raw,
                                                                     double *value,
                                                                     const char **unit);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_get_register(qdx_device *device, uint8_t mask,
                                                                   size_t index, int32_t *raw);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_register(qdx_device *device, uint8_t mask,
                                                                   size_t index, int32_t raw);

/* ---- operations -------------------------------------------------------- */

QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_get_position(qdx_device *device, uint8_t mask,
                                                                   int32_t *position);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_position(qdx_device *device, uint8_t mask,
                                                                   int32_t position);
/* Supply voltage from ADC_OUT. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_get_vcc(qdx_device *device, uint8_t mask,
                                                              double *volts);

/* Run at speed (full steps/s, 0 .. 15625 in magnitude, QDXC_Q_RUN_SPEED);
 * negative runs in reverse. The driver limits the speed to MAX_SPEED;
 * *limited (when not null) is set to 1 when a channel's MAX_SPEED is below
 * the magnitude (each channel's MAX_SPEED is read first), else 0, on QDX_OK
 * only. qdxc_run_limits gives the speeds themselves. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_run(qdx_device *device, uint8_t mask,
                                                          double speed, int *limited);
/* GoTo the absolute position (microsteps, 22-bit range). */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_goto(qdx_device *device, uint8_t mask,
                                                           int32_t position);
/* Homing, each channel by its own switch: channel by channel over mask,
 * when that channel's switch is closed ReleaseSW (reverse, minimum speed),
 * else GoUntil forward at speed (full steps/s, qdxc_home_speed_min() ..
 * 15625, QDXC_Q_HOME_SPEED; qdxc_home_speed_default() where the user gave
 * none), ABS_POS reset at the switch. The panel's Home button differs: there
 * the lowest selected channel's switch decides, and one command goes to all
 * of them. Stops at the first failure; *released (when not null) is 1
 * when ReleaseSW went to any channel, else 0. A speed out of range (below
 * the minimum, which would be sent as speed word 0 and never arrive, NaN
 * included) is QDX_BAD_ARGUMENT, nothing is sent, and the handle's error
 * text names the range. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_home(qdx_device *device, uint8_t mask,
                                                           double speed, int *released);

/* Added in 1.2. The slowest homing speed qdxc_home accepts, full steps/s (the
 * smallest the driver's speed field for GoUntil can hold above zero). */
QDXCONTROL_API double QDX_CALL qdxc_home_speed_min(void);

/*
 * Added in 1.2. Homing that ends at the same place however it begins, and
 * waits for it: the switch's closing point, with ABS_POS 0 there. Each
 * channel by its own switch, as qdxc_home (not as the panel's Home button,
 * where the lowest selected channel's switch decides for all). First the
 * latched faults are cleared as qdxc_clear_faults does. A channel whose
 * switch is open goes until it closes (GoUntil forward at speed); a channel
 * whose switch is closed is released first (ReleaseSW, which ends where the
 * switch opens, a few steps short of where it closes, so that a move forward
 * from there would close it again and be hard-stopped) and then goes until
 * it closes. speed as qdxc_home; timeout_s, poll_s and cancel as qdxc_wait,
 * the time limit counting for the whole homing (QDXC_TIMEOUT and
 * QDXC_CANCELLED leave the motor moving). QDX_FAULT when a driver fault shows
 * (the handle's error text names it as qdxc_check_arrival does);
 * QDX_STOPPED_SHORT when a channel ends with its switch open, or still
 * closed after its release (a stop command on the way); *channel (1..3) and
 * *position then tell that channel. *released is 1 when any channel was
 * released first, else 0. Null pointers are ignored.
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL
qdxc_home_wait(qdx_device *device, uint8_t mask, double speed, double timeout_s, double poll_s,
               const volatile int *cancel, int *released, int *channel, int32_t *position);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_soft_stop(qdx_device *device, uint8_t mask);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_hard_stop(qdx_device *device, uint8_t mask);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_hiz(qdx_device *device, uint8_t mask);

/*
 * Waits until no channel in mask is busy, reading STATUS (latched flags are
 * not cleared) every poll_s seconds (0 or less for the default of 20 ms).
 * timeout_s < 0 (or beyond a year, infinity included) waits without limit;
 * a NaN in either is QDX_BAD_ARGUMENT. When cancel is not null and *cancel becomes
 * non-zero (from a signal handler, another thread), returns QDXC_CANCELLED
 * within one poll. QDXC_TIMEOUT when the time ran out; the motor is not
 * stopped.
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_wait(qdx_device *device, uint8_t mask,
                                                           double timeout_s, double poll_s,
                                                           const volatile int *cancel);

/*
 * After a move has ended (qdxc_wait): QDX_OK when every channel in mask
 * stands at target (microsteps) and shows no driver fault.
 *
 * First the latched flags of every channel in mask are read (the STATUS
 * register, not cleared): a channel with a stall on bridge A or B,
 * overcurrent, undervoltage or thermal shutdown gives QDX_FAULT, also when
 * it stands at target (after a stall its position counter no longer tells
 * where the axis is), and the handle's error text names the faults, e.g.
 * "channel 1: stopped by overcurrent" (qdxc_describe_faults).
 *
 * Then the positions: QDX_STOPPED_SHORT when a channel does not stand at
 * target: it was stopped on its way, by its home switch closing (which
 * hard-stops the driver) or by a stop command; the handle's error text says
 * where, e.g. "channel 2 stopped at 1280, not at 5000 (its home switch
 * closed on the way)".
 *
 * On either, *channel (1..3), *position and *at_switch (1 when that
 * channel's switch is closed) tell the first such channel (null pointers are
 * ignored).
 *
 * The latched flags tell what happened since they were last cleared. So that
 * a flag left from before (a stall of an earlier move, the undervoltage
 * latched at power-up) never blames this move, clear them before starting
 * it: qdxc_clear_faults, then the move, qdxc_wait, qdxc_check_arrival.
 * qdxctl's "goto --wait" and the Python package's goto(wait=True) do that;
 * qdxc_home_wait does it itself.
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_check_arrival(qdx_device *device,
                                                                    uint8_t mask, int32_t target,
                                                                    int *channel, int32_t *position,
                                                                    int *at_switch);

/*
 * Added in 1.2. Before a move that is waited for and checked: reads the
 * STATUS register of every channel in mask, and where a fault flag (stall,
 * overcurrent, undervoltage, thermal shutdown) is latched, clears the latched
 * flags (the GetStatus command) and reads STATUS again. Channels without a
 * fault flag are left alone: their switch event and other latched flags
 * stay. A fault flag still there after clearing is a condition that lasts
 * (the supply is low, the driver is hot): QDX_FAULT, the handle's error text
 * names it ("channel 1: stopped by undervoltage (the fault lasts)") and the
 * move would be refused or stopped; *channel (1..3, null ignored) tells the
 * channel.
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_clear_faults(qdx_device *device, uint8_t mask,
                                                                   int *channel);

/* Added in 1.2. The driver faults latched in a STATUS word, as one text ("" when none), e.g.
   "stopped by overcurrent", "lost steps (stall, bridge A)", "stopped by undervoltage",
   "stopped by thermal shutdown", several joined with ", "; snprintf-like: returns the length
   the full text needs, writes at most size bytes (always terminated when size > 0). */
QDXCONTROL_API size_t QDX_CALL qdxc_describe_faults(uint16_t status, char *text, size_t size);

/* Power (percent, 0 .. 99.6) of KVAL_HOLD, KVAL_RUN, KVAL_ACC, KVAL_DEC. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_hold_power(qdx_device *device,
                                                                     uint8_t mask, double percent);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_run_power(qdx_device *device,
                                                                    uint8_t mask, double percent);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_acc_power(qdx_device *device,
                                                                    uint8_t mask, double percent);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_dec_power(qdx_device *device,
                                                                    uint8_t mask, double percent);
/* MAX_SPEED (15.25 .. 15610), FS_SPD (7.63 .. 15625) in full steps/s. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_max_speed(qdx_device *device,
                                                                    uint8_t mask, double speed);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_full_step_speed(qdx_device *device,
                                                                          uint8_t mask,
                                                                          double speed);
/* ACC, DEC in full steps/s^2 (14.55 .. 59590). */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_acc(qdx_device *device, uint8_t mask,
                                                              double acc);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_dec(qdx_device *device, uint8_t mask,
                                                              double dec);
/* The four powers, or the speed profile (MAX_SPEED, FS_SPD, ACC, DEC), in
 * one call: a NaN leaves that register as it is. Every given value is
 * checked before anything is sent, so an out-of-range value sends nothing;
 * the requests then go out in the order of the arguments and stop at the
 * first failure. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_power(qdx_device *device, uint8_t mask,
                                                                double hold, double run, double acc,
                                                                double dec);
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_speed_profile(qdx_device *device,
                                                                        uint8_t mask,
                                                                        double max_speed,
                                                                        double full_step_speed,
                                                                        double acc, double dec);
/* STEP_MODE: 0 full step .. 7 1/128 microstep. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_set_step_mode(qdx_device *device,
                                                                    uint8_t mask, int mode);

/*
 * The 1.2 form of qdxc_initialise_settings, kept for programs built against
 * 1.2; new code fills a qdxc_settings (qdxc_settings_default) and calls
 * qdxc_initialise_settings, which does the same.
 *
 * The panel's "Open Device" initialisation of every channel in mask: step
 * mode, full-step speed, maximum speed, acceleration, deceleration, CONFIG,
 * the four powers, a GetStatus per channel (clears latched flags), then a
 * hard stop (which energises the bridges). A NaN (or, for step_mode and
 * config, a negative number) takes the panel's default for that value.
 * Stops at the first failure. The same as qdxc_initialise_flags with
 * flags 0.
 *
 * It may be run again: the ten registers of every channel in mask are read
 * first, and each is written only to the channels where it holds another
 * value, so an identical second initialisation writes no register and the
 * motor stays energised. The driver takes STEP_MODE and CONFIG only with its
 * bridges in high impedance, ACC and DEC only with the motor stopped: a
 * change that a channel's present state would make the driver refuse is
 * QDX_REFUSED before anything is written, and the handle's error text gives
 * the reason and the remedy in one line, e.g. "cannot change STEP_MODE of
 * channel 1 while its bridges hold the motor: release it first (qdxctl init
 * --release, initialise(release=True))".
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL
qdxc_initialise(qdx_device *device, uint8_t mask, int step_mode, double full_step_speed,
                double max_speed, double acc, double dec, int32_t config, double hold_power,
                double run_power, double acc_power, double dec_power);

/* Added in 1.2. The initialisation of qdxc_initialise with flags. Kept for
 * programs built against 1.2: new code uses qdxc_initialise_settings. */
#define QDXC_INIT_RELEASE 1u /* bridges to high impedance first, then every value is written */
/* With QDXC_INIT_RELEASE the bridges of mask go to high impedance first (HardHiZ:
 * the motor then holds nothing, and a load that pulls on it moves) and every
 * change is taken; the closing hard stop energises them again. Unknown flag
 * bits are QDX_BAD_ARGUMENT. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_initialise_flags(
    qdx_device *device, uint8_t mask, unsigned flags, int step_mode, double full_step_speed,
    double max_speed, double acc, double dec, int32_t config, double hold_power, double run_power,
    double acc_power, double dec_power);

/* The panel's defaults, for callers that show them (null pointers ignored).
 * Kept for programs built against 1.2: new code uses qdxc_settings_default
 * and qdxc_initialise_settings. */
QDXCONTROL_API void QDX_CALL qdxc_initialise_defaults(int *step_mode, double *full_step_speed,
                                                      double *max_speed, double *acc, double *dec,
                                                      int32_t *config, double *hold_power,
                                                      double *run_power, double *acc_power,
                                                      double *dec_power);

/* ---- initialisation with a settings struct (Added in 1.3) ------------------ */

/* The values of the open initialisation. Fill it with qdxc_settings_default,
 * then change what differs: every member always holds a real value. */
typedef struct qdxc_settings {
    int step_mode;          /* STEP_MODE, QDXC_Q_STEP_MODE */
    double full_step_speed; /* FS_SPD, QDXC_Q_FULL_STEP_SPEED */
    double max_speed;       /* MAX_SPEED, QDXC_Q_MAX_SPEED */
    double acc;             /* ACC, QDXC_Q_ACCELERATION */
    double dec;             /* DEC, QDXC_Q_ACCELERATION */
    int32_t config;         /* CONFIG, QDXC_Q_CONFIG */
    double hold_power;      /* KVAL_HOLD, QDXC_Q_POWER */
    double run_power;       /* KVAL_RUN */
    double acc_power;       /* KVAL_ACC */
    double dec_power;       /* KVAL_DEC */
} qdxc_settings;

/* The panel's defaults into *settings (null ignored). */
QDXCONTROL_API void QDX_CALL qdxc_settings_default(qdxc_settings *settings);

/* Checks every value of settings against its range (qdxc_range of the
 * member's quantity): QDX_OK, or QDX_BAD_ARGUMENT with *quantity (null
 * ignored) the quantity of the first member out of range, in the order of
 * the struct, and *what (null ignored) that member's name as a static text
 * ("max_speed"); both are left alone on QDX_OK. A null settings is
 * QDX_BAD_ARGUMENT. Nothing is sent. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_settings_check(const qdxc_settings *settings,
                                                                     qdxc_quantity *quantity,
                                                                     const char **what);

/* The open initialisation of qdxc_initialise with the values of settings
 * and flags (QDXC_INIT_RELEASE or 0): read first, each register written only
 * where it differs, QDX_REFUSED for a change the driver would refuse, as
 * described there. QDX_BAD_ARGUMENT, nothing sent, for a null settings, an
 * unknown flag, a mask without a channel, or a value out of range (the
 * handle's error text then names it, e.g. "max_speed 20000 is outside
 * 15.25 .. 15610"). */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_initialise_settings(
    qdx_device *device, uint8_t mask, const qdxc_settings *settings, unsigned flags);

/* ---- stopping (Added in 1.3) ---------------------------------------------- */

typedef enum qdxc_stop_how {
    QDXC_STOP_SOFT = 0, /* decelerate (SoftStop), then wait for it */
    QDXC_STOP_HARD = 1, /* stop at once (HardStop), the bridges hold the motor */
    QDXC_STOP_HIZ = 2   /* stop at once, bridges in high impedance (HardHiZ) */
} qdxc_stop_how;

/*
 * Stops every channel in mask and waits until none is busy, reading STATUS
 * every 20 ms as qdxc_wait does. With QDXC_STOP_SOFT the channels
 * decelerate; when they are still busy after timeout_s seconds (< 0: the
 * default of qdxc_interrupt_stop_timeout(); beyond a year, infinity
 * included: no limit), when *cancel (null: never) becomes non-zero during
 * the wait, or when the soft stop itself fails, a hard stop follows at once.
 * A hard stop (QDXC_STOP_HARD, QDXC_STOP_HIZ, or the one that follows a
 * soft stop) is waited for at most 2 s: QDXC_TIMEOUT when a channel is still
 * busy then. QDX_OK once every channel stands; *how_stopped (null ignored)
 * then tells which stop ended the motion (written on QDX_OK only). A NaN
 * timeout, an unknown how or a mask without a channel is QDX_BAD_ARGUMENT,
 * nothing sent; a failed exchange is its result.
 *
 * The one policy for an interrupt while channels move, in qdxctl (SIGINT,
 * SIGTERM, SIGHUP during a wait) and the Python package (KeyboardInterrupt
 * during a wait) alike: qdxc_stop(device, mask, QDXC_STOP_SOFT, -1, cancel),
 * where a second interrupt sets *cancel and turns the soft stop into a hard
 * one.
 */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_stop(qdx_device *device, uint8_t mask,
                                                           qdxc_stop_how how, double timeout_s,
                                                           const volatile int *cancel,
                                                           qdxc_stop_how *how_stopped);

/* How long the interrupt policy lets a soft stop decelerate before it stops
 * hard, seconds. */
QDXCONTROL_API double QDX_CALL qdxc_interrupt_stop_timeout(void);

/* ---- run with its limit (Added in 1.3) ------------------------------------ */

/* qdxc_run, telling the speed each channel will reach: limit[i] (channel
 * i + 1) is that channel's MAX_SPEED in full steps/s where it is below the
 * speed's magnitude, else 0 (also for a channel not in mask). The MAX_SPEED
 * of each channel in mask is read before the run is sent; a failed read
 * sends no run. limit is written on QDX_OK only; with a null limit nothing
 * is read, as qdxc_run with a null limited. */
QDXCONTROL_API QDX_NODISCARD qdx_result QDX_CALL qdxc_run_limits(qdx_device *device, uint8_t mask,
                                                                 double speed, double limit[3]);

#ifdef __cplusplus
}
#endif

#endif /* QDXCONTROL_H */
