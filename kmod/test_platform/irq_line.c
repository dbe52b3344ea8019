// SPDX-License-Identifier: GPL-2.0
/*
 * The chip's interrupt line 7 (bus timer 2) as a Linux interrupt of its own:
 * a descriptor with a dummy chip and the simple flow handler, so that
 * request_threaded_irq, free_irq, sharing rules and /proc/interrupts are the
 * kernel's own. The timer device raises it in hard-interrupt context.
 */
#include <linux/export.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/irqdesc.h>
#include <linux/module.h>

#include "test_platform.h"

static int t2_virq = -1; /* Linux interrupt of line 7 */
static bool held;	 /* "another driver" holds the line */
static int holder_cookie;

int velmar_soc_irq(unsigned int line)
{
	if (line != SOC_TIMER2_IRQ || t2_virq < 0)
		return -EINVAL;
	return t2_virq;
}
EXPORT_SYMBOL_GPL(velmar_soc_irq);

int velmar_irq_line_init(void)
{
	int virq = irq_alloc_desc(NUMA_NO_NODE);

	if (virq < 0)
		return virq;
	irq_set_chip_and_handler_name(virq, &dummy_irq_chip, handle_simple_irq,
				      "velmar-soc");
	irq_modify_status(virq, IRQ_NOREQUEST | IRQ_NOPROBE, 0);
	t2_virq = virq;
	return 0;
}

void velmar_irq_line_exit(void)
{
	velmar_irq_line_hold(false);
	if (t2_virq >= 0)
		irq_free_desc(t2_virq);
	t2_virq = -1;
}

/* Context: hard interrupt, local interrupts off. */
void velmar_irq_line_raise(void)
{
	generic_handle_irq(t2_virq);
}

static irqreturn_t holder_isr(int irq, void *dev_id)
{
	return IRQ_NONE;
}

/* Context: process. Another driver takes line 7, or lets it go. */
int velmar_irq_line_hold(bool hold)
{
	int err = 0;

	if (hold && !held) {
		err = request_irq(t2_virq, holder_isr, 0, "other_driver",
				  &holder_cookie);
		held = !err;
	} else if (!hold && held) {
		free_irq(t2_virq, &holder_cookie);
		held = false;
	}
	return err;
}
