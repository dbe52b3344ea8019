/* Placeholder until queue allocation lands. */
#include "queues/queues.h"

extern "C" {
int allocatequeue(u32 count) { (void)count; return -1; }
int recyclequeue(u32 first, u32 count) { (void)first; (void)count; return -1; }
}
