/*
 * ftd2xx.h - our D2XX-style USB-serial interface for Linux and Windows.
 *
 * This is not FTDI's library. It declares, with the D2XX names and argument
 * meanings, the calls that the link library uses (and two extras marked so),
 * and implements them over the system's serial ports: on Linux the kernel's
 * serial tty devices (the ftdi_sio driver's ttyUSB devices, plus any tty
 * listed in FTD2XX_DEVICES), on Windows the COM ports (those of FTDI
 * bridges, plus any listed in FTD2XX_DEVICES). Only what those calls need is
 * here. On Windows the library is FTD2XX.dll, exporting these calls by their
 * plain names.
 *
 * Calling convention: every call is __stdcall on 32-bit Windows (FTD2XX_CALL,
 * as the D2XX library's calls are there) and the platform's default
 * elsewhere. A caller that binds the calls itself (GetProcAddress) declares
 * its function pointers with FTD2XX_CALL too.
 *
 * Devices, in index order, on Linux:
 *   1. FTDI USB-serial devices bound to the kernel's ftdi_sio driver, found
 *      through sysfs, in natural order of their tty names (ttyUSB2 before
 *      ttyUSB10). The sysfs root is /sys, or the value of FTD2XX_SYSFS_ROOT;
 *      their device nodes are in /dev, or in the directory FTD2XX_DEV_ROOT
 *      (both are there for tests, which build a fake tree).
 *   2. Each entry of the environment variable FTD2XX_DEVICES, a colon-separated
 *      list of "PATH" or "PATH=SERIAL" entries naming any other tty (a
 *      pseudo-terminal of the simulated controller, another bridge). Empty
 *      entries are skipped; an entry is listed whether or not its path
 *      exists (FT_Open then fails).
 * Devices, in index order, on Windows:
 *   1. The COM ports of FTDI bridges (USB vendor 0403) that the system knows
 *      (SetupAPI's ports present now), in natural order of their names (COM2
 *      before COM10), with the bridge's serial number, product id and chip
 *      family as far as the device's instance id tells them.
 *   2. Each entry of FTD2XX_DEVICES, here a semicolon-separated list of
 *      "PORT" or "PORT=SERIAL" entries (COM11=QDX00001;COM12). PORT is a COM
 *      port's name, COM1 to COM256 in any case, or the same with the prefix
 *      \\.\ (\\.\COM5); it is listed as COM5. Empty entries and entries
 *      with an empty PORT are skipped; any other entry is listed as written,
 *      whether or not the port exists, and FT_Open of an entry that names no
 *      COM port fails with FTX_OPEN_NOT_TTY without touching anything.
 * The list is read anew by FT_ListDevices and FT_CreateDeviceInfoList. FT_Open
 * and FT_GetDeviceInfoDetail take their index into the list read last, and
 * read it anew only when none was read yet or when one of the environment
 * variables above has changed since; opening every device of a long list one
 * by one therefore costs time in proportion to its length.
 *
 * Results: every call returns an FT_STATUS; FT_OK (0) is success. Handles are
 * opaque. A closed, stale or made-up handle gives FT_INVALID_HANDLE and is
 * never dereferenced. A device that vanishes makes reads and writes fail with
 * FT_IO_ERROR within the time-outs.
 *
 * Threads: calls on different handles may run at the same time. Calls on one
 * handle are serialised inside the layer. FT_Close of a handle that another
 * thread is using cuts short that call's wait (the call then returns
 * FT_INVALID_HANDLE), waits for it to return, then closes the device.
 *
 * The layer prints nothing and keeps no error text; the status is the result.
 */
#ifndef FTD2XX_H
#define FTD2XX_H

#include <stdint.h>

#if defined(FTD2XX_BUILD) && !defined(_WIN32)
#define FTD2XX_API __attribute__((visibility("default")))
#else
/* On Windows the DLL's .def file chooses the exports. */
#define FTD2XX_API
#endif

#if defined(_WIN32)
#define FTD2XX_CALL __stdcall
#else
#define FTD2XX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The same definitions windows.h gives these names, so that a program may
 * include both headers, in either order. */
typedef unsigned long DWORD;
typedef unsigned long ULONG;
#else
typedef uint32_t DWORD;
typedef uint32_t ULONG;
#endif
typedef unsigned char UCHAR;
typedef DWORD *LPDWORD;
typedef void *PVOID;
typedef void *LPVOID;
typedef char *PCHAR;

/* Opaque device handle; 0 is never a valid handle. */
typedef PVOID FT_HANDLE;
typedef ULONG FT_STATUS;

/* Status codes. */
enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18
};

/* FT_GetDeviceInfoDetail flags. */
#define FT_FLAGS_OPENED 1u

/* Why the calling thread's last failed FT_Open failed (FTX_GetOpenFailure). */
enum {
    FTX_OPEN_OK = 0,         /* the last FT_Open on this thread succeeded */
    FTX_OPEN_ABSENT = 1,     /* index past the list, or the path does not exist */
    FTX_OPEN_BUSY = 2,       /* held by another program, or by this one */
    FTX_OPEN_PERMISSION = 3, /* the user may not open the path */
    FTX_OPEN_NOT_TTY = 4,    /* the path is not a terminal device */
    FTX_OPEN_OTHER = 5       /* any other failure */
};

/* FT_ListDevices flags: only the device count is supported. */
#define FT_LIST_NUMBER_ONLY 0x80000000u

/* FT_SetDataCharacteristics arguments. */
#define FT_BITS_8 ((UCHAR)8)
#define FT_BITS_7 ((UCHAR)7)
#define FT_STOP_BITS_1 ((UCHAR)0)
#define FT_STOP_BITS_2 ((UCHAR)2)
#define FT_PARITY_NONE ((UCHAR)0)
#define FT_PARITY_ODD ((UCHAR)1)
#define FT_PARITY_EVEN ((UCHAR)2)

/* FT_Purge mask bits. */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* Device types reported by FT_GetDeviceInfo. */
typedef ULONG FT_DEVICE;
enum {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9
};

/*
 * FT_ListDevices(pArg1, pArg2, Flags): with Flags FT_LIST_NUMBER_ONLY, writes
 * the number of devices to *(DWORD *)pArg1; pArg2 is unused. Other flags give
 * FT_NOT_SUPPORTED; a null pArg1 gives FT_INVALID_PARAMETER.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_ListDevices(PVOID pArg1, PVOID pArg2, DWORD Flags);

/*
 * FT_Open(deviceNumber, pHandle): opens the device with that index (from 0)
 * read/write, exclusively, in raw mode at 9600 baud 8N1 with no flow control
 * and no time-outs set (reads wait until the count is met). *pHandle receives
 * the handle, or 0 on failure. FT_DEVICE_NOT_FOUND for an index past the list
 * (or negative); FT_DEVICE_NOT_OPENED when the path is missing or not a tty,
 * cannot be opened, or is already open (in this or another process, also for
 * root, also under another path naming the same tty); FT_INVALID_PARAMETER
 * for a null pHandle. On Windows the port is opened for overlapped I/O and
 * not shared, and a lock named after the port (see FTX_GetOpenFailure) keeps
 * other programs of this layer out also where the system lets a second
 * opener in; the lock is let go at FT_Close and when the program ends,
 * however it ends.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_Open(int deviceNumber, FT_HANDLE *pHandle);

/*
 * Extra of this layer (not a D2XX call): why the calling thread's last
 * FT_Open failed, one of the FTX_OPEN_ values. FT_Open keeps its D2XX result
 * codes; this tells the failures that all give FT_DEVICE_NOT_OPENED apart:
 * FTX_OPEN_BUSY when another open descriptor holds the device's lock (flock)
 * or exclusive flag (TIOCEXCL), or this process has it open;
 * FTX_OPEN_PERMISSION when the open was refused with EACCES or EPERM;
 * FTX_OPEN_ABSENT when the path is missing (ENOENT, ENXIO, ENODEV) and for
 * FT_DEVICE_NOT_FOUND. FTX_OPEN_OK after a successful FT_Open.
 * On Windows: FTX_OPEN_BUSY when the port is open in another program (the
 * system refuses with ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION, or
 * another program of this layer holds the port's lock) or in this one;
 * FTX_OPEN_ABSENT when no such COM port exists (ERROR_FILE_NOT_FOUND,
 * ERROR_PATH_NOT_FOUND, a device that is not there); FTX_OPEN_NOT_TTY for an
 * entry that names no COM port, or a port that is no serial device.
 */
FTD2XX_API DWORD FTD2XX_CALL FTX_GetOpenFailure(void);

/*
 * FT_CreateDeviceInfoList(lpdwNumDevs): reads the device list anew and
 * writes the number of devices; FT_GetDeviceInfoDetail and FT_Open then
 * index into this list. FT_INVALID_PARAMETER for a null lpdwNumDevs.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);

/*
 * FT_GetDeviceInfoDetail(dwIndex, lpdwFlags, lpdwType, lpdwID, lpdwLocId,
 * lpSerialNumber, lpDescription, pftHandle): the entry's details without
 * opening it, as FT_GetDeviceInfo reports them for an open device (serial
 * number: a 17-byte buffer, description: a 64-byte buffer). *lpdwFlags has
 * FT_FLAGS_OPENED when this process holds the device open, and *pftHandle
 * is then that handle (else 0); *lpdwLocId is 0. Any out pointer may be
 * null. FT_DEVICE_NOT_FOUND for an index past the list.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags,
                                                        LPDWORD lpdwType, LPDWORD lpdwID,
                                                        LPDWORD lpdwLocId, LPVOID lpSerialNumber,
                                                        LPVOID lpDescription, FT_HANDLE *pftHandle);

/*
 * Extra of this layer (not a D2XX call): copies the device node path of the
 * entry at dwIndex (the list as for FT_GetDeviceInfoDetail), cut at size - 1
 * and zero-terminated. FT_DEVICE_NOT_FOUND for an index past the list,
 * FT_INVALID_PARAMETER for a null buffer or a zero size.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FTX_GetDevicePath(DWORD dwIndex, char *lpPath, DWORD size);

/*
 * FT_Close(ftHandle): closes the device and releases its lock; the handle is
 * invalid afterwards, and a later handle never takes its value.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_Close(FT_HANDLE ftHandle);

/*
 * FT_Read(ftHandle, lpBuffer, dwBytesToRead, lpBytesReturned): reads up to
 * dwBytesToRead bytes, waiting at most the read time-out for all of them
 * together (no limit while the time-out is 0). A time-out is FT_OK with
 * *lpBytesReturned below the count. Bytes are fetched from the tty in blocks
 * and kept in the layer, so small reads cost no system call while bytes are
 * waiting. FT_IO_ERROR when the device has gone (unplugged, the far end of a
 * pseudo-terminal closed), once the bytes received before are handed out;
 * *lpBytesReturned is set also then. FT_INVALID_PARAMETER for a null
 * lpBytesReturned, or a null lpBuffer with a non-zero count.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_Read(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead,
                                         LPDWORD lpBytesReturned);

/*
 * FT_Write(ftHandle, lpBuffer, dwBytesToWrite, lpBytesWritten): writes the
 * bytes, waiting at most the write time-out for all of them together (no
 * limit while it is 0); *lpBytesWritten tells how many were accepted. A
 * time-out is FT_OK with *lpBytesWritten below the count. FT_IO_ERROR when
 * the device has gone; FT_INVALID_PARAMETER as for FT_Read.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite,
                                          LPDWORD lpBytesWritten);

/*
 * FT_SetBaudRate(ftHandle, BaudRate): the standard rates 300, 600, 1200, 2400,
 * 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000,
 * 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000 and
 * 4000000; any other value gives FT_INVALID_BAUD_RATE.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate);

/*
 * FT_SetDataCharacteristics(ftHandle, WordLength, StopBits, Parity): FT_BITS_7
 * or FT_BITS_8, FT_STOP_BITS_1 or FT_STOP_BITS_2, FT_PARITY_NONE, _ODD or
 * _EVEN; other values give FT_INVALID_PARAMETER and change nothing.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR WordLength,
                                                           UCHAR StopBits, UCHAR Parity);

/*
 * FT_Purge(ftHandle, Mask): FT_PURGE_RX drops every byte received and not yet
 * read (the kernel's queue and the layer's own); FT_PURGE_TX drops bytes
 * written and not yet sent. Other bits are ignored.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_Purge(FT_HANDLE ftHandle, ULONG Mask);

/*
 * FT_GetQueueStatus(ftHandle, lpdwAmountInRxQueue): the number of received
 * bytes an FT_Read can take at once without waiting: those the layer holds
 * from its last fetch from the tty, or, when it holds none, those waiting in
 * the kernel's queue (so asking costs no system call while bytes are held).
 * More may have arrived meanwhile; a read of the count never waits.
 * FT_IO_ERROR when the device has gone and the layer holds none;
 * FT_INVALID_PARAMETER for a null pointer.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_GetQueueStatus(FT_HANDLE ftHandle, LPDWORD lpdwAmountInRxQueue);

/* FT_SetTimeouts(ftHandle, ReadTimeout, WriteTimeout): in milliseconds; 0 waits without limit. */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout,
                                                ULONG WriteTimeout);

/*
 * FT_SetLatencyTimer(ftHandle, ucLatency): on an FTDI device, the driver's
 * latency timer in milliseconds (2 to 255): its sysfs attribute latency_timer,
 * or, where that cannot be written, the low-latency serial flag (set below
 * 16 ms, cleared from 16 ms). Accepted and ignored on other ttys. A missing
 * permission is not a failure (FT_OK); FT_IO_ERROR only when the device has
 * gone; FT_INVALID_PARAMETER for 0 and 1. On Windows a COM port has no
 * latency timer the layer can set: the value is checked and accepted.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency);

/*
 * FT_GetDeviceInfo(ftHandle, lpftDevice, lpdwID, SerialNumber, Description,
 * Dummy): device type, id (vendor id << 16 | product id, 0 where unknown),
 * the serial number (at most 16 characters and a terminating zero, so a
 * 17-byte buffer suffices) and the product description (at most 63 characters
 * and a zero, for a 64-byte buffer). Any of the out pointers may be null.
 * FTDI devices report the USB device's serial and product strings and the
 * chip family (from the device release, else the product id); entries of
 * FTD2XX_DEVICES report their SERIAL (empty when not given), an empty
 * description, id 0 and FT_DEVICE_UNKNOWN. On Windows the COM ports of
 * FTDI bridges report the serial number from the device's instance id, the
 * id from its vendor and product id, the chip family from the product id,
 * and the name the system gives the port as description. The texts are
 * copied into the caller's buffers.
 */
FTD2XX_API FT_STATUS FTD2XX_CALL FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE *lpftDevice,
                                                  LPDWORD lpdwID, PCHAR SerialNumber,
                                                  PCHAR Description, LPVOID Dummy);

#ifdef __cplusplus
}
#endif

#endif /* FTD2XX_H */
