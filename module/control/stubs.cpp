/* Placeholders until the control files land: reads print nothing. */
#include "control/control.h"

extern "C" {
// Returning 0 with eof and page untouched means no data, so the read ends at once.
int soft_qdma_ratelimit_read_proc(char *, char **, off_t, int, int *, void *) { return 0; }
// Reports the whole write as consumed without touching the user buffer; returning 0 instead could
// make a writer retry the same bytes endlessly.
int soft_qdma_ratelimit_write_proc(struct file *, const char __user *, unsigned long count, void *) { return (int)count; }
int soft_qdma_queue_info_read_proc(char *, char **, off_t, int, int *, void *) { return 0; }
int soft_queue_info_read_proc(char *, char **, off_t, int, int *, void *) { return 0; }
int soft_q_info_debug_read_proc(char *, char **, off_t, int, int *, void *) { return 0; }
int soft_q_info_debug_write_proc(struct file *, const char __user *, unsigned long count, void *) { return (int)count; }
int soft_ratelimit_config_write_proc(struct file *, const char __user *, unsigned long count, void *) { return (int)count; }
int soft_qos_car_debug_read_proc(char *, char **, off_t, int, int *, void *) { return 0; }
// Only count is named because it alone is used; the unnamed parameters raise no unused warnings.
int soft_qos_car_debug_write_proc(struct file *, const char __user *, unsigned long count, void *) { return (int)count; }
}
