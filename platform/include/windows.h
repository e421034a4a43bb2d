// The Win32 subset that Sondrel calls, for POSIX builds. On Windows the system's own
// <windows.h> is used instead, so every name and value here follows the Win32 API.
//
// Only what the code uses is declared. Everything lives in libkernel32 (platform/kernel),
// a shared library, so that handles and the last error are process-wide as on Windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 4, "Sondrel is built for i386: host records hold 32-bit pointers");

#if defined(__GNUC__)
#define WINAPI
#define APIENTRY
#define CALLBACK
// C linkage keeps the exported names unmangled, and default visibility exports them from the
// shared library even when it is built with hidden visibility.
#define WINBASEAPI extern "C" __attribute__((visibility("default")))
#else
#error "unsupported compiler"
#endif

// ---- Basic types (widths as on 32-bit Windows) ----
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// DWORD, LONG and ULONG rest on long, which is 32 bits here only because the target is i386; on
// 64-bit Linux they would double in width and break the record layouts below.
typedef unsigned long DWORD; // 32 bits on i386
typedef long LONG;
typedef unsigned long ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
// wchar_t is 32 bits wide on Linux, so an L"x" literal does not convert to LPCWSTR; literals go
// through TEXT.
typedef char16_t WCHAR; // 16-bit code units, as wchar_t is on Windows
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
// Every handle type below is this same void*, so the compiler does not notice a module handle
// passed as a file. The kind is checked at run time, when the handle is looked up.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;
// In C++ the empty list means no parameters, so a caller casts the result to the function's real
// signature before calling it.
typedef INT_PTR (*FARPROC)();
typedef volatile LONG* LPLONG_VOLATILE;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG HRESULT;
typedef uint32_t MMRESULT;

#define TRUE 1
#define FALSE 0
#define CONST const
#define VOID void
#define MAX_PATH 260

// Wide literals: TEXT("x") is a UTF-16 literal, as with UNICODE on Windows.
#define TEXT(s) u##s

// The two halves overlay QuadPart in little-endian order: a QuadPart of 0x100000002 reads as
// u.HighPart 1 and u.LowPart 2.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// The offset members are reached directly (ov.Offset), as with the Windows headers' anonymous
// union and struct.
typedef struct _OVERLAPPED {
    // Holds the transfer's status: pending while a port read runs, then the outcome that
    // GetOverlappedResult turns back into an error code. An I/O thread's completion writes here,
    // so the structure must outlive the transfer.
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
#if defined(__GNUC__)
    __extension__ union {
        __extension__ struct {
            // The two halves form the 64-bit file offset: Offset 0x10 with OffsetHigh 1 is
            // 0x100000010. A transfer given an OVERLAPPED starts there, not at the handle's
            // position.
            DWORD Offset;
            DWORD OffsetHigh;
        };
        LPVOID Pointer;
    };
#endif
    // Must be null for transfers on an overlapped handle, which are otherwise refused with
    // ERROR_INVALID_PARAMETER; zero the structure before use.
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
// 4 + 4 for the status fields, 8 for the union and 4 for the event.
static_assert(sizeof(OVERLAPPED) == 20, "OVERLAPPED layout");

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

typedef struct _RTL_CRITICAL_SECTION {
    void* impl; // our own recursive lock; opaque
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// ---- Error codes (GetLastError) ----
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
// Reported for an overlapped read that starts at or past the end; a synchronous read there
// succeeds with 0 bytes.
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_NOT_LOCKED 158L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
// CreateFileW also leaves this after a success, when CREATE_ALWAYS or OPEN_ALWAYS found the file
// already there, so it does not by itself mean failure.
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_IO_INCOMPLETE 996L
// Not a failure: ReadFile and WriteFile return FALSE with this once an overlapped transfer is
// accepted, and its outcome arrives separately.
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_ABANDONED_WAIT_0 735L
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#define WAIT_TIMEOUT 258L

// ---- Files ----
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
// Sharing is checked both ways. If a reader holds a file with FILE_SHARE_READ alone, a later open
// for writing fails, and so does a later reader that does not itself share reading.
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define FILE_SHARE_DELETE 0x00000004UL
// The range check in CreateFileW relies on the dispositions running from CREATE_NEW to
// TRUNCATE_EXISTING without a gap.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
// Same bit as GENERIC_WRITE, but it belongs in dwFlagsAndAttributes; the compiler cannot tell the
// two arguments apart.
#define FILE_FLAG_OVERLAPPED 0x40000000UL
// Offset, length and buffer address must then all be multiples of 512: 4096 bytes at offset 1024
// pass if the buffer is aligned, at offset 1000 they are refused.
#define FILE_FLAG_NO_BUFFERING 0x20000000UL
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
// What CreateFileW returns on failure. It is not null, so a null test misses it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

WINBASEAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);
WINBASEAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// On an overlapped handle the write runs on the caller's thread, yet still returns FALSE with
// ERROR_IO_PENDING and posts its completion to the file's port, if it has one.
WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// Without a high part, -10 moves back ten bytes. With one, the high part must be -1 as well: a
// high part of 0 makes the same low bits a forward move of 4294967286.
WINBASEAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
WINBASEAPI BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                        PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
// A low half of 0xFFFFFFFF can be a real size, so a caller that gets it must check GetLastError,
// which is NO_ERROR on success.
WINBASEAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
WINBASEAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Cuts or extends the file at the handle's current position, so seek first; the handle needs
// GENERIC_WRITE.
WINBASEAPI BOOL WINAPI SetEndOfFile(HANDLE hFile);
WINBASEAPI BOOL WINAPI FlushFileBuffers(HANDLE hFile);
WINBASEAPI BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);
// bWait is ignored: the call never blocks, and a transfer still running gives FALSE with
// ERROR_IO_INCOMPLETE.
WINBASEAPI BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

// ---- I/O completion ports ----
WINBASEAPI HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                                ULONG_PTR CompletionKey,
                                                DWORD NumberOfConcurrentThreads);
// FALSE has two meanings: with a non-null *lpOverlapped a failed transfer was dequeued, with a
// null one no packet was taken, as on a timeout.
WINBASEAPI BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort,
                                                 LPDWORD lpNumberOfBytesTransferred,
                                                 ULONG_PTR* lpCompletionKey,
                                                 LPOVERLAPPED* lpOverlapped, DWORD dwMilliseconds);
WINBASEAPI BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort,
                                                  DWORD dwNumberOfBytesTransferred,
                                                  ULONG_PTR dwCompletionKey,
                                                  LPOVERLAPPED lpOverlapped);

// ---- Threads and waiting ----
#define INFINITE 0xFFFFFFFFUL
#define CREATE_SUSPENDED 0x00000004UL
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
// With WAIT_OBJECT_0 at 0, a wait that ends on one object returns its index, 0 to 63.
#define MAXIMUM_WAIT_OBJECTS 64

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId);
WINBASEAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
WINBASEAPI int WINAPI GetThreadPriority(HANDLE hThread);
WINBASEAPI DWORD WINAPI ResumeThread(HANDLE hThread);
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
WINBASEAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);
WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);

// ---- Last error ----
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);

// ---- Interlocked counters ----
WINBASEAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
// Returns the new value, so exactly one thread sees a reference count reach 0. InterlockedExchange
// and InterlockedExchangeAdd return the old one.
WINBASEAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
WINBASEAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
WINBASEAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
// Returns the value found, and the exchange took place only if that equals Comperand: with 5
// stored and a Comperand of 4, it returns 5 and changes nothing.
WINBASEAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comperand);

// ---- Critical sections (recursive, as on Windows) ----
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Text conversion ----
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008UL
#define WC_ERR_INVALID_CHARS 0x00000080UL

// An output size of 0 asks for the length needed. An input length of -1 counts the terminator:
// "abc" gives 4, while a length of 3 gives 3 and writes no terminator.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// ---- Global memory ----
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
#define GMEM_SHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// FALSE with NO_ERROR means the lock count has reached zero, not that the call failed.
WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
// Returns null on success and the handle itself on failure.
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

// ---- Modules, resources and the DLL entry point ----
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
// Stores a 16-bit number in the pointer itself, so 16 becomes address 0x10. Test with
// IS_INTRESOURCE before reading such a name as text.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
// The sublanguage sits above the 10 bits of the primary language: MAKELANGID(0x09, 0x01) is
// 0x0409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINBASEAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// Type comes before name here, the reverse of FindResourceW, and both have the same C++ type, so a
// swap compiles.
WINBASEAPI HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                        WORD wLanguage);
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);

// The loader calls a module's DllMain; this is its signature.
typedef BOOL(WINAPI* PDLL_ENTRY)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

#include "platform_module.h"
