/*
 * qdx_sys.h - the load notification the link library uses.
 *
 * QDX_PROCESS_ATTACH(name) defines a function that runs when the shared
 * object (or the program it is linked into) is loaded into the process, in
 * place of the process-attach notification of a DLL's entry point. Attach
 * hooks run before any code of a module that depends on this one.
 */
#ifndef QDX_SYS_H
#define QDX_SYS_H

#define QDX_PROCESS_ATTACH(name) __attribute__((constructor)) static void name(void)

#endif /* QDX_SYS_H */
