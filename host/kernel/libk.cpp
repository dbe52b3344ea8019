// Kernel library routines the module calls that the C library does not have.
// (sscanf, sprintf, memset, memcpy and strcmp are the C library's own.)
#include "platform/kernel.h"

extern "C" u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
extern "C" s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
