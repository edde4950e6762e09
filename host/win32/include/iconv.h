// Character-set conversion on Windows with the iconv interface, so that the host and the program
// convert between code pages there as they do on Linux. Built on the system's code-page tables
// (MultiByteToWideChar, WideCharToMultiByte); stateless encodings only: UTF-8 and the Windows
// single- and double-byte code pages.
#ifndef KHOST_WIN32_ICONV_H
#define KHOST_WIN32_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

// Names: UTF-8, CPnnn, WINDOWS-nnnn, ISO-8859-n, ASCII, BIG5, GB2312, GBK, EUC-KR, JOHAB,
// SHIFT_JIS, MACINTOSH, each optionally followed by //TRANSLIT (a character the target cannot
// hold becomes '?') or //IGNORE (it is dropped). Unknown names: (iconv_t)-1 with errno EINVAL.
iconv_t iconv_open(const char* tocode, const char* fromcode);

// As POSIX iconv: converts whole characters while both buffers last. Stops with -1 and errno
// E2BIG (no room), EILSEQ (a byte sequence that is no character of the source, or a character
// the target cannot hold), EINVAL (an incomplete character at the end of the input), leaving
// the input at the character that stopped it. A null input resets, which changes nothing here.
// Returns the number of characters converted irreversibly (through //TRANSLIT or //IGNORE).
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);

int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
