/*
 * The six control files under /proc/velmar: one table of their paths and
 * handlers, from which start creates them in its order and stop removes
 * them in an order of its own.
 */
#include "control/control.h"

struct ctl_file {
	const char *path;
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	const char *fail_msg; /* printed when the file cannot be made */
};

/* Creation order. */
static constexpr ctl_file ctl_files[] = {
	{ "velmar/softqdma_ratelimit", soft_qdma_ratelimit_read_proc,
	  soft_qdma_ratelimit_write_proc,
	  "\nFAILED: create proc for softqdma_ratelimit\n" },
	{ "velmar/softqdma_q_info", soft_qdma_queue_info_read_proc, NULL,
	  "\nFAILED: create proc for softqdma_q_info\n" },
	{ "velmar/soft_ratelimit_q_info", soft_queue_info_read_proc, NULL,
	  "\nFAILED: create proc for soft_ratelimit_q_info\n" },
	{ "velmar/soft_ratelimit_q_info_debug", soft_q_info_debug_read_proc,
	  soft_q_info_debug_write_proc,
	  "\nFAILED: create proc for soft_ratelimit_q_info_debug\n" },
	{ "velmar/soft_ratelimit_config", NULL,
	  soft_ratelimit_config_write_proc,
	  "\nFAILED: create proc for ratelimit_config\n" },
	{ "velmar/soft_ratelimit_qos_car", soft_qos_car_debug_read_proc,
	  soft_qos_car_debug_write_proc,
	  "\nFAILED: create proc for soft_ratelimit_qos_car\n" },
};

/*
 * Removal order, as indices into ctl_files: the command file goes before
 * the debug value file, unlike their creation.
 */
static constexpr u8 ctl_remove_order[] = { 0, 1, 2, 4, 3, 5 };
static_assert(ARRAY_SIZE(ctl_remove_order) == ARRAY_SIZE(ctl_files),
	      "every control file is removed once");

/**
 * ctl_files_create() - Create the six control files in order.
 *
 * On a failure the files already made are removed again, so a failed start
 * leaves no file behind.
 *
 * Context: process (module start).
 * Return: 0, or -ENOMEM when a file cannot be made.
 */
int ctl_files_create(void)
{
	for (u32 i = 0; i < ARRAY_SIZE(ctl_files); i++) {
		struct proc_dir_entry *e =
			create_proc_entry(ctl_files[i].path, 0, NULL);

		if (!e) {
			printk("%s", ctl_files[i].fail_msg);
			while (i-- > 0)
				remove_proc_entry(ctl_files[i].path, NULL);
			return -ENOMEM;
		}
		e->read_proc = ctl_files[i].read_proc;
		e->write_proc = ctl_files[i].write_proc;
	}
	return 0;
}

/**
 * ctl_files_remove() - Remove the six control files, in removal order.
 *
 * Each removal waits for a handler of its file still running.
 *
 * Context: process (module stop); sleeps.
 */
void ctl_files_remove(void)
{
	for (u8 i : ctl_remove_order)
		remove_proc_entry(ctl_files[i].path, NULL);
}
