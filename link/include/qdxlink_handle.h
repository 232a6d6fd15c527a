/*
 * qdxlink_handle.h - the handle-based interface of the Quodrix host library:
 * list the attached controllers, open one by the serial number of its USB
 * bridge, and exchange with several controllers at once, each from its own
 * thread. It sits beside the classic interface of qdxlink.h in the same
 * library (libqdxlink.so.1) and uses the same exchange: the same request and
 * reply bytes, time-outs and error texts.
 *
 * Names: every function, type and constant of this header begins with qdx_
 * or QDX_ (constants). Added in library version 1.1.
 *
 * Results: every function that can fail returns a qdx_result. QDX_OK (0) is
 * success; every failure is negative and tells its kind:
 *   QDX_REFUSED         the controller answered with a non-zero status; the
 *                       handle's error text names it ("Set error: device
 *                       busy.") and qdx_error() gives the status number
 *   QDX_NOT_RESPONDING  no valid reply in time (the handle's error text is
 *                       "IO error: device not responding.")
 *   QDX_BUSY            the device is held by another program
 *   QDX_PERMISSION      the user may not open the device
 *   QDX_NOT_FOUND       no controller, or none with the serial number asked
 *   QDX_SEVERAL         no serial number given and several controllers found
 *   QDX_BAD_ARGUMENT    a null pointer, a zero-size buffer, a bit length
 *                       outside 0..24, an unknown index; nothing was sent
 *   QDX_CLOSED          the handle was closed, or never was a handle
 *   QDX_IO              the bridge itself failed (unplugged, driver error)
 * qdx_result_text() names each kind in a few words.
 *
 * Handles: a qdx_device pointer is an opaque token, never dereferenced by the
 * caller nor, once closed, by the library: a function given a closed or
 * made-up handle returns QDX_CLOSED and touches no freed memory. Tokens are
 * not reused while the library is loaded.
 *
 * Texts: no function hands out memory that the caller must free except the
 * device list (qdx_list_free). Texts of a handle (identity, serial number,
 * error) are copied into buffers the caller passes with their size; a text
 * that does not fit is cut at size - 1 and always zero-terminated.
 *
 * Threads: each handle has its own lock and its own error text. Exchanges on
 * one handle are serialised; exchanges on different handles run in parallel
 * and never wait for each other. qdx_close may be called while another
 * thread exchanges on the same handle: it waits for that one exchange (at
 * most 0.5 s), and every later call on the handle returns QDX_CLOSED.
 * qdx_list_devices and qdx_open may run on any thread at any time; the open
 * failure text (qdx_open_error) is kept per thread.
 *
 * Channel mask and bit length: as in qdxlink.h (bit 0 channel 1, bit 1
 * channel 2, bit 2 channel 3; bits 0..24, the field's width).
 */
#ifndef QDXLINK_HANDLE_H
#define QDXLINK_HANDLE_H

#include <stddef.h>
#include <stdint.h>

#include "qdxlink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a result the caller must look at: GCC and Clang warn where it is
 * ignored. Define QDX_NODISCARD as empty before including to turn it off.
 * Added in 1.3. */
#ifndef QDX_NODISCARD
#if defined(__GNUC__) || defined(__clang__)
#define QDX_NODISCARD __attribute__((warn_unused_result))
#else
#define QDX_NODISCARD
#endif
#endif

typedef enum qdx_result {
    QDX_OK = 0,
    QDX_REFUSED = -1,
    QDX_NOT_RESPONDING = -2,
    QDX_BUSY = -3,
    QDX_PERMISSION = -4,
    QDX_NOT_FOUND = -5,
    QDX_SEVERAL = -6,
    QDX_BAD_ARGUMENT = -7,
    QDX_CLOSED = -8,
    QDX_IO = -9,
    QDX_TIMEOUT = -10,       /* the command layer's wait ran out (qdxcontrol.h) */
    QDX_CANCELLED = -11,     /* the command layer's wait was cancelled (qdxcontrol.h) */
    QDX_STOPPED_SHORT = -12, /* a move ended elsewhere than its target (qdxcontrol.h) */
    /* Added in 1.2: */
    QDX_FAULT = -13, /* a move was ended by a driver fault: stall, overcurrent,
                        undervoltage or thermal shutdown (qdxcontrol.h) */
    QDX_FORKED = -14 /* the handle was opened by the parent of this process
                        (fork): the child may not use it */
} qdx_result;

/* States of an attached bridge device in the list. */
typedef enum qdx_state {
    QDX_STATE_CONTROLLER = 0,    /* answered with an identity beginning "Quodrix" */
    QDX_STATE_OTHER = 1,         /* another identity, or no answer */
    QDX_STATE_BUSY = 2,          /* held by another program (or this one) */
    QDX_STATE_NO_PERMISSION = 3, /* the user may not open it */
    QDX_STATE_ABSENT = 4         /* listed, but gone when opened */
} qdx_state;

typedef struct qdx_device qdx_device; /* an open controller */
typedef struct qdx_list qdx_list;     /* a snapshot of the attached devices */

/* A few static words for a result, e.g. "not responding". Never null. */
QDXLINK_API const char *QDX_CALL qdx_result_text(qdx_result result);

/* The state's word as qdx_list shows it: "controller", "other", "busy",
 * "no permission", "absent". Never null. */
QDXLINK_API const char *QDX_CALL qdx_state_text(qdx_state state);

/*
 * Lists every attached bridge device, in the D2XX layer's order. Devices no
 * one holds are opened briefly and asked for their identity, then closed
 * again; a device this process holds open through a handle or the classic
 * interface is listed as a controller with the identity read when it was
 * opened. On QDX_OK *list owns the snapshot until qdx_list_free.
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_list_devices(qdx_list **list);
QDXLINK_API size_t QDX_CALL qdx_list_count(const qdx_list *list);
/* The entry's texts, valid until qdx_list_free; "" for an index out of range. */
QDXLINK_API const char *QDX_CALL qdx_list_serial(const qdx_list *list, size_t index);
QDXLINK_API const char *QDX_CALL qdx_list_description(const qdx_list *list, size_t index);
QDXLINK_API const char *QDX_CALL qdx_list_identity(const qdx_list *list, size_t index);
/* The entry's device path or location as the D2XX layer reports it, or "". */
QDXLINK_API const char *QDX_CALL qdx_list_location(const qdx_list *list, size_t index);
/* QDX_STATE_ABSENT for an index out of range. */
QDXLINK_API qdx_state QDX_CALL qdx_list_state(const qdx_list *list, size_t index);
/* Frees the snapshot; null is ignored. */
QDXLINK_API void QDX_CALL qdx_list_free(qdx_list *list);

/*
 * Opens a controller. With a serial number: the bridge whose serial number is
 * exactly that text (QDX_NOT_FOUND when none is, QDX_BUSY / QDX_PERMISSION
 * when it cannot be opened, QDX_NOT_FOUND also when it answers with another
 * identity). With null or "": the only controller attached (QDX_NOT_FOUND
 * when there is none, QDX_SEVERAL when there are several; the text names
 * their serial numbers). A device held by another program (QDX_BUSY) or one
 * the user may not open (QDX_PERMISSION) may be the controller meant: without
 * a serial number such a device makes the open fail with that result even
 * when one other controller is free, so that a script is never silently given
 * another controller than the one it was written for; the text names the
 * device. On QDX_OK *device is the new handle; on failure it is set to null
 * and qdx_open_error gives the reason on this thread.
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_open(const char *serial, qdx_device **device);

/*
 * The reason the last failed qdx_open on the calling thread failed, for
 * example "controller QDX00001 (/dev/ttyUSB0) is busy: another program
 * holds it (the panel, another qdxctl or a script)", "cannot open
 * /dev/ttyUSB1: permission denied (is the user in the dialout group?)" or
 * "several controllers found: A1, B2 (choose one by serial number)". Empty
 * after a successful open. Valid until the next qdx_open on this thread.
 */
QDXLINK_API const char *QDX_CALL qdx_open_error(void);

/* Closes the handle and its device. QDX_CLOSED when it was not open. */
QDXLINK_API qdx_result QDX_CALL qdx_close(qdx_device *device);

/* Sends one driver command with its value to every channel in mask. */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_set(qdx_device *device, uint8_t mask, int8_t bits,
                                                      uint8_t command, int32_t value);

/* Reads one driver register of the lowest channel in mask into *value (the
 * reply's 24-bit unsigned number; filled from what arrived, also on failure). */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_get(qdx_device *device, uint8_t mask, int8_t bits,
                                                      uint8_t command, int32_t *value);

/* Reads the limits byte (bit 0 channel 1's switch input, ...). */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_limits(qdx_device *device, uint8_t *limits);

/* Runs the identity exchange and copies the controller's identity text. */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_identity(qdx_device *device, char *text,
                                                           size_t size);

/* Copies the serial number of the handle's bridge (no exchange). */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_serial(qdx_device *device, char *text,
                                                         size_t size);

/*
 * Copies the handle's last-error text (empty after a successful exchange)
 * and, when status is not null, stores the controller's status of the last
 * refused exchange (0 when the last exchange did not end in QDX_REFUSED).
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_error(qdx_device *device, char *text, size_t size,
                                                        int *status);

/*
 * Added in 1.2. Sets the handle's error text to text (cut to 255 characters)
 * for a failure decided above the link, so that one text serves every
 * failure on the handle: the command layer uses it to tell why it refused an
 * operation without sending it. qdx_error() then gives that text and status
 * 0, until the next exchange on the handle replaces it.
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_note_error(qdx_device *device, const char *text);

/*
 * Frame trace: every frame in and out, one line each with a monotonic
 * timestamp, the direction, the raw bytes and the decoded request or reply.
 * path "-" writes to standard error, null or "" turns the trace off. The
 * environment variable QDX_TRACE=FILE turns it on when the library loads.
 * Costs nothing when off. QDX_IO when the file cannot be opened.
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_trace(const char *path);

/*
 * Added in 1.2. Why the trace is not writing everything, or "" when it is
 * (or is off without a failure): after a failed qdx_trace or a QDX_TRACE
 * that could not be opened, e.g. "cannot trace to /missing/t.log: No such
 * file or directory"; while tracing, how many lines were dropped because the
 * target would not take them at once. The text is copied into text (cut at
 * size - 1, always terminated). QDX_BAD_ARGUMENT for a null text or size 0.
 */
QDXLINK_API QDX_NODISCARD qdx_result QDX_CALL qdx_trace_error(char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QDXLINK_HANDLE_H */
