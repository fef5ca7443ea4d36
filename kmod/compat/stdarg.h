/*
 * platform/platform.h includes <stdarg.h> for va_list. Linux 5.15 and later
 * have their own <linux/stdarg.h> and no compiler headers on the path; older
 * kernels still search the compiler's include directory.
 */
#ifndef POE_KMOD_COMPAT_STDARG_H
#define POE_KMOD_COMPAT_STDARG_H
#if __has_include(<linux/stdarg.h>)
#include <linux/stdarg.h>
#else
#include_next <stdarg.h>
#endif
#endif
