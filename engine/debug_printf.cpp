#include "engine/debug_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void debug_printf(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = strnlen(buffer, sizeof(buffer) - 1);
    fwrite(buffer, 1, len, stdout);
    fflush(stdout);
}
