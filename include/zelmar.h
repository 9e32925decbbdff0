/* zelmar.h: the host API that every Zelmar extension module compiles against.
 *
 * Three families of operations:
 *   zex  - the extension API (console, errors, commands, calls, module life);
 *   zx   - the array API; arrays are opaque handles;
 *   zt   - the thread-callback service.
 * zex and zx operations may only be called on the host thread: each checks this and aborts the process
 * when called from another thread. zt operations may be called from any thread.
 *
 * A module is a shared library NAME.zex that exports zexFunction with C linkage.
 */
#ifndef ZELMAR_H
#define ZELMAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZX_NORETURN __attribute__((noreturn))
#define ZX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define ZX_EXPORT __attribute__((visibility("default")))
#else
#define ZX_NORETURN
#define ZX_PRINTF(f, a)
#define ZX_EXPORT
#endif

typedef struct zxArray_tag zxArray;
typedef size_t zwSize;
typedef uint16_t zxChar;     /* character data are 16-bit codes */
typedef uint8_t zxLogical;

/* Class numbers, as zxGetClassID reports them. */
typedef enum {
    zxUNKNOWN_CLASS = 0,
    zxCELL_CLASS = 1,
    zxSTRUCT_CLASS = 2,
    zxLOGICAL_CLASS = 3,
    zxCHAR_CLASS = 4,
    zxVOID_CLASS = 5,
    zxDOUBLE_CLASS = 6,
    zxSINGLE_CLASS = 7,
    zxINT8_CLASS = 8,
    zxUINT8_CLASS = 9,
    zxINT16_CLASS = 10,
    zxUINT16_CLASS = 11,
    zxINT32_CLASS = 12,
    zxUINT32_CLASS = 13,
    zxINT64_CLASS = 14,
    zxUINT64_CLASS = 15
} zxClassID;

typedef enum { zxREAL = 0, zxCOMPLEX = 1 } zxComplexity;

/* The entry point of a module. Zelmar calls it with the number of outputs wanted, the slots to fill,
 * and the input arrays. */
typedef void (*zexFunctionType)(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]);
ZX_EXPORT void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]);

/* ---- zex: the extension API ---------------------------------------------------------------- */

/* Prints to the console with C formatting; answers the number of bytes printed. */
int zexPrintf(const char* format, ...) ZX_PRINTF(1, 2);

/* Prints "Warning: " and the text, and a line end unless the text ends with one. Returns. */
void zexWarnMsgTxt(const char* text);

/* Raises a Zelmar error with the identifier (may be NULL or empty) and the text built from the format.
 * Never returns: it unwinds to the host with an exception of the host's own type. Module code must not
 * catch it (do not call this inside a catch-all block of your own). */
ZX_NORETURN void zexErrMsgIdAndTxt(const char* identifier, const char* format, ...) ZX_PRINTF(2, 3);

/* Runs a command through the host's command parser. Answers 0 on success. On failure the error is
 * recorded for lasterr, printed as the command line would print it, and the answer is nonzero. */
int zexEvalString(const char* command);

/* Keeps the calling module loaded for the rest of the process. */
void zexLock(void);

/* Registers the function that runs once before the calling module is unloaded (at the host's exit).
 * A later registration replaces an earlier one. Answers 0. */
int zexAtExit(void (*function)(void));

/* Calls a function by name (built-ins, functions of the embedding program, then modules).
 * With the trap flag set a failure answers nonzero (lasterr holds the text) and fills no outputs;
 * without it the failure unwinds through the caller like zexErrMsgIdAndTxt. Answers 0 with every
 * output filled on success. Once the host is asked to stop (a signal to the zelmar program), every
 * function but the built-ins fails at once with "zelmar:interrupted", "Operation terminated by
 * user.", until the at-exit functions run. */
int zexCallZelmar(int nlhs, zxArray* plhs[], int nrhs, zxArray* prhs[], const char* name);

/* Sets the host's trap flag (one flag for the whole host): nonzero makes failing zexCallZelmar calls
 * return instead of unwinding. */
void zexSetTrapFlag(int flag);

/* Exempts an array (and everything it contains) from destruction at the end of the current entry;
 * it lives until zxDestroyArray. */
void zexMakeArrayPersistent(zxArray* array);

/* ---- zx: the array API ---------------------------------------------------------------------- */

zxClassID zxGetClassID(const zxArray* array);
zwSize zxGetNumberOfElements(const zxArray* array);
zwSize zxGetNumberOfDimensions(const zxArray* array);
const zwSize* zxGetDimensions(const zxArray* array);
zwSize zxGetM(const zxArray* array);
zwSize zxGetN(const zxArray* array);
int zxIsEmpty(const zxArray* array);
int zxIsChar(const zxArray* array);
int zxIsNumeric(const zxArray* array);
int zxIsComplex(const zxArray* array);
int zxIsCell(const zxArray* array);
int zxIsStruct(const zxArray* array);
int zxIsLogical(const zxArray* array);

/* The first element converted to double (0 for an empty, cell or structure array). */
double zxGetScalar(const zxArray* array);

/* The real and imaginary data blocks (the imaginary one is NULL for a real array). Elements are stored
 * in column-major order with the element type of the class (zxChar for character arrays). */
void* zxGetData(const zxArray* array);
void* zxGetImagData(const zxArray* array);

/* Copies a character array into buffer as 8-bit text with a terminating NUL, writing at most
 * buflen bytes. Answers 0 when the whole text fitted, 1 when it was cut or the array is no character
 * array. Codes above 255 narrow to '?'. */
int zxGetString(const zxArray* array, char* buffer, zwSize buflen);

/* A character array as newly allocated 8-bit text (free it with zxFree); NULL for other classes. */
char* zxArrayToString(const zxArray* array);

/* Zelmar's allocator. Unlike arrays, memory from it is never freed behind the module's back. */
void* zxMalloc(size_t n);
void* zxCalloc(size_t n, size_t size);
void* zxRealloc(void* p, size_t n);
void zxFree(void* p);

/* New arrays. All start zero-filled; a dimension list has at least two entries (a shorter list is
 * padded with 1, trailing ones past the second are dropped). */
zxArray* zxCreateString(const char* text);
zxArray* zxCreateDoubleScalar(double value);
zxArray* zxCreateDoubleMatrix(zwSize m, zwSize n, zxComplexity complexity);
zxArray* zxCreateNumericMatrix(zwSize m, zwSize n, zxClassID classid, zxComplexity complexity);
zxArray* zxCreateNumericArray(zwSize ndim, const zwSize* dims, zxClassID classid,
                              zxComplexity complexity);
zxArray* zxCreateLogicalMatrix(zwSize m, zwSize n);
zxArray* zxCreateCharArray(zwSize ndim, const zwSize* dims);
zxArray* zxCreateCellMatrix(zwSize m, zwSize n);
zxArray* zxCreateCellArray(zwSize ndim, const zwSize* dims);
zxArray* zxCreateStructMatrix(zwSize m, zwSize n, int nfields, const char** fieldnames);

/* A new array of the same class and shape sharing the data blocks: a write through either shows in
 * both; the blocks live while any array uses them. A copy of a cell or structure shares the element
 * arrays themselves (and the field list). The dimensions are each array's own. */
zxArray* zxCreateSharedDataCopy(const zxArray* array);

/* Structures. Setting a field or cell hands the value to the container, which destroys it with itself;
 * a value already there is destroyed first. */
int zxGetNumberOfFields(const zxArray* array);
const char* zxGetFieldNameByNumber(const zxArray* array, int fieldnumber);
int zxGetFieldNumber(const zxArray* array, const char* name);     /* -1 when absent */
int zxAddField(zxArray* array, const char* name);                 /* its number, -1 on failure */
zxArray* zxGetField(const zxArray* array, zwSize index, const char* name);   /* NULL when absent */
zxArray* zxGetFieldByNumber(const zxArray* array, zwSize index, int fieldnumber);
void zxSetField(zxArray* array, zwSize index, const char* name, zxArray* value);
void zxSetFieldByNumber(zxArray* array, zwSize index, int fieldnumber, zxArray* value);

/* Cells. */
zxArray* zxGetCell(const zxArray* array, zwSize index);
void zxSetCell(zxArray* array, zwSize index, zxArray* value);

/* Changes the column count without reallocating: the data pointer and its capacity stay. Asking for
 * more elements than the array ever held grows its data block (zero-filled) instead of leaving reads
 * and writes past its end. */
void zxSetN(zxArray* array, zwSize n);

/* Frees an array and everything it contains. An array that lives inside a cell or structure, or a
 * workspace variable, is not the caller's to free: the host stops the process with a message. */
void zxDestroyArray(zxArray* array);

/* ---- zt: the thread-callback service (any thread) ------------------------------------------ */

typedef struct ztClient_tag* ztClient;
typedef void (*ztCallback)(void* data);

/* Answers a client handle for ztCallbackAdd. */
ztClient ztCallbackRegisterClient(void);

/* Queues callback(data) and wakes the host thread, which runs it when it is next idle (between
 * commands, while waiting for input, inside pause). Each request leads to exactly one run.
 * Answers 0 when queued. */
int ztCallbackAdd(ztClient client, ztCallback callback, void* data);

#ifdef __cplusplus
}
#endif

#endif /* ZELMAR_H */
