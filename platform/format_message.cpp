// FormatMessageA and LocalFree: this layer's texts for system and WinSock error numbers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error_numbers.h"

namespace win32 {

// Picks a text, from the caller's string or from errorText, and copies it with its terminator into
// the caller's buffer or a new block. If both source flags are set, the string wins. Failures
// return 0 and set the last error.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
    std::string text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (source == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<const char*>(source);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        const char* found = errorText(messageId);
        if (found == nullptr) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        // The system's texts end with a line end of their own.
        text = std::string(found) + "\r\n";
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);  // no message tables of modules here
        return 0;
    }
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here size is a minimum: a text of 26 characters needs 27 bytes, so size 0 allocates 27
        // and size 64 allocates 64.
        std::size_t bytes = text.size() + 1 > size ? text.size() + 1 : size;
        char* block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), text.size() + 1);
        *reinterpret_cast<LPSTR*>(buffer) = block;
    } else {
        if (text.size() + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    // The length leaves out the terminator.
    return static_cast<DWORD>(text.size());
}

// Pairs with the malloc in FormatMessageA; null is allowed, and the null result means success.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

}  // namespace win32
